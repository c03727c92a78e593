/*
 * Starts a factory's type chain with its class and parent names; the manager completes it through
 * appendAncestors as related factories register. The base create makes a plain VlObject, and
 * factories of abstract classes raise instead.
 */
#include "framework/object/vl_object_factory.h"

#include "framework/log/vl_log.h"
#include "framework/object/vl_record_exception.h"

namespace {

VlLogger* objectManagerLog() {
    static VlLogger* const logger = VlLogManager::instance().getLogger(u"framework.object_manager");
    return logger;
}

}  // namespace

VlObjectFactory::VlObjectFactory(const std::type_info& classType, std::u16string_view className,
                                 std::u16string_view parentName)
    : m_classType(classType) {
    m_type.addName(className);
    m_type.addName(parentName);
}

VlObjectFactory::VlObjectFactory(const std::type_info& classType) : m_classType(classType) {}

std::unique_ptr<VlObject> VlObjectFactory::create() const {
    return std::make_unique<VlObject>();
}

void VlObjectFactory::appendAncestors(const VlObjectType& source) {
    const auto& names = source.getNames();
    // Skips the first name because this chain already ends with it: C, B completed from B, A
    // becomes C, B, A.
    for (size_t i = 1; i < names.size(); ++i) {
        m_type.addName(names[i]);
    }
}

void throwAbstractInstantiation(const VlObjectType& type) {
    VL_THROW(objectManagerLog(),
             VlRecordException(u"Cannot instantiate abstract class: " + type.getTypeName()));
}
