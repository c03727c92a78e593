/*
 * Turns the record_schemas part of the configuration into VlRecordSchema objects, held by type
 * name. Configure() reads each record_schema element, fields first and then the indexes that refer
 * to them, adds a bare schema for the datastore object type if none was given, and then checks
 * references between types, which is possible only once all of them are loaded. Bad input raises
 * an exception, logged through one of the two loggers. Changes to the schema map are made under
 * one recursive lock, since Configure() calls other methods that take it again.
 */
#include "framework/record/vl_record_schema_manager.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"

namespace {

VlLogger* managerLogger() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"framework.record.schema_manager");
    return s_log;
}

VlLogger* schemaLogger() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"framework.record.schema");
    return s_log;
}

constexpr const char16_t* kDatastoreObject = u"VlDatastoreObject";

struct KindName {
    const char16_t* text;
    uint8_t kind;
    bool isMap;
};

// "record" and "map" share kind 6 and differ only in isMap. The numbers must agree with the cases
// of validDefault() and with VlFieldSchema::kRecordKind.
constexpr KindName kKinds[] = {
    {u"int", 1, false},    {u"uint", 2, false},   {u"bool", 3, false}, {u"time", 4, false},
    {u"string", 5, false}, {u"record", 6, false}, {u"path", 7, false}, {u"map", 6, true},
};

// The whole text as a decimal number of type T (no sign for unsigned, nothing after the digits).
template <class T>
bool parsesAs(const std::u16string& text) {
    std::string narrow;
    for (char16_t unit : text) {
        // Refused rather than cut down to a char: U+0131 would lose its high byte and turn into
        // 0x31, the digit 1.
        if (unit > 0x7F) {
            return false;
        }
        narrow += static_cast<char>(unit);
    }
    T value{};
    const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    // from_chars stops at the first character it cannot use, so "12x" gives no error and only the
    // end test catches it. A value out of range sets the error. "-5" passes for int64_t but not
    // for uint64_t.
    return error == std::errc() && end == narrow.data() + narrow.size() && !narrow.empty();
}

bool validDefault(uint8_t kind, const std::u16string& text) {
    switch (kind) {
        case 1:
            return parsesAs<int64_t>(text);
        case 2:
            return parsesAs<uint64_t>(text);
        case 3:
            // Case matters: "True" or "1" is not a valid bool default.
            return text == u"true" || text == u"false";
        default:
            return true;  // time, string and path defaults are taken as they stand
    }
}

VlFieldSchema readField(const VlConfigElement& element) {
    VlFieldSchema field;
    const std::u16string type = element.getAttribute(u"type", true);
    const KindName* kind = nullptr;
    for (const KindName& candidate : kKinds) {
        if (type == candidate.text) {
            kind = &candidate;
        }
    }
    if (kind == nullptr) {
        VL_THROW(managerLogger(),
                 VlConfigElementException(element, u"Unknown type '" + type + u"'"));
    }
    // Must be set before setSubtype() and setDefault(), which both look at the kind to decide
    // whether they apply.
    field.kind = kind->kind;
    field.isMap = kind->isMap;
    field.name = element.getAttribute(u"name", true);
    field.shred = element.getBoolAttribute(u"shred", false, false);
    // For record and map fields realtype is mandatory. They return here, so a default attribute on
    // them is neither read nor reported.
    if (field.isSubrecord()) {
        field.setSubtype(element.getAttribute(u"realtype", true));
        return field;
    }
    const std::u16string def = element.getAttribute(u"default", false);
    // An empty default skips the format check, so an int field may have one although "" is not a
    // number.
    if (!def.empty() && !validDefault(field.kind, def)) {
        VL_THROW(managerLogger(),
                 VlConfigElementException(element,
                                          u"default value of field is an invalid format: " + def));
    }
    field.setDefault(def);
    return field;
}

// The schema must already hold its fields, because each index entry is looked up there: it has to
// exist and be shredded, or code 2 is raised.
VlIndexSchema readIndex(const VlConfigElement& element, const VlRecordSchema& schema) {
    VlIndexSchema index;
    index.name = element.getAttribute(u"name", true);
    index.user = element.getBoolAttribute(u"user", false, true);
    index.anyMap = element.getBoolAttribute(u"any_map", false, false);
    index.special = element.getBoolAttribute(u"special", false, false);
    std::vector<const VlConfigElement*> fields;
    element.getChildren(u"field", fields, false);
    for (const VlConfigElement* fieldElement : fields) {
        const std::u16string name = fieldElement->getAttribute(u"name", true);
        index.fields.push_back(name);
        // The name is already in the list at this point, so a special index keeps its field names,
        // just unchecked.
        if (index.special) {
            continue;
        }
        const auto found = schema.fields.find(name);
        if (found == schema.fields.end()) {
            VL_THROW(
                managerLogger(),
                VlRecordSchemaException(2, u"index entry references an undefined field: " + name));
        }
        if (!found->second.shred) {
            VL_THROW(
                managerLogger(),
                VlRecordSchemaException(2, u"index entry references an unshredded field: " + name));
        }
    }
    return index;
}

}  // namespace

VlRecordSchemaException::VlRecordSchemaException(int code, std::u16string message)
    : VlException(u"VlRecordSchemaException"), m_code(code) {
    setMessage(std::move(message));
}

void VlFieldSchema::setSubtype(const std::u16string& dottedText) {
    if (!isSubrecord()) {
        VL_THROW(schemaLogger(),
                 VlRecordSchemaException(5, u"only subrecord fields can have a subtype"));
    }
    m_subtype.setFromText(dottedText);
}

// Raises for a scalar field instead of returning an empty type, so callers test isSubrecord()
// first, as crossCheck() does.
const VlObjectType& VlFieldSchema::getSubtype() const {
    if (!isSubrecord()) {
        VL_THROW(schemaLogger(),
                 VlRecordSchemaException(5, u"only subrecord fields can have a subtype"));
    }
    return m_subtype;
}

void VlFieldSchema::setDefault(const std::u16string& text) {
    if (isSubrecord()) {
        VL_THROW(schemaLogger(),
                 VlRecordSchemaException(5, u"subrecord fields can't have default values"));
    }
    m_default = text;
}

VlRecordSchemaManager::VlRecordSchemaManager() : VlConfigListener(u"VlRecordSchemaManager") {}

VlRecordSchemaManager& VlRecordSchemaManager::instance() {
    // Kept for the whole process: listeners are configured from other threads' loads.
    static VlRecordSchemaManager* const s_instance = new VlRecordSchemaManager();
    return *s_instance;
}

// Returns null for an unknown type. The manager keeps ownership: the pointer is good only until a
// schema of the same name is added or the manager is reset.
const VlRecordSchema* VlRecordSchemaManager::findSchema(const std::u16string& typeName) const {
    const auto found = m_schemas.find(typeName);
    return found != m_schemas.end() ? found->second.get() : nullptr;
}

void VlRecordSchemaManager::addSchema(std::unique_ptr<VlRecordSchema> schema) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const std::u16string name = schema->type.getTypeName();
    // A second schema with the same type name replaces the first and destroys it.
    m_schemas[name] = std::move(schema);
}

void VlRecordSchemaManager::resetForTesting() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_schemas.clear();
    m_configured = false;
}

std::unique_ptr<VlRecordSchema> VlRecordSchemaManager::readSchema(const VlConfigElement& element) {
    auto schema = std::make_unique<VlRecordSchema>();
    schema->type.setFromText(element.getAttribute(u"type", true));
    std::vector<const VlConfigElement*> children;
    // Fields are read before indexes because readIndex() checks its entries against
    // schema->fields.
    element.getChildren(u"field", children, false);
    for (const VlConfigElement* child : children) {
        VlFieldSchema field = readField(*child);
        schema->hasShredded = schema->hasShredded || field.shred;
        // Copied because the call below moves the field that holds the name. If two fields have
        // the same name, the later one in the document wins.
        const std::u16string name = field.name;
        schema->fields.insert_or_assign(name, std::move(field));
    }
    children.clear();
    element.getChildren(u"index", children, false);
    for (const VlConfigElement* child : children) {
        VlIndexSchema index = readIndex(*child, *schema);
        const std::u16string name = index.name;
        schema->indexes.insert_or_assign(name, std::move(index));
    }
    return schema;
}

// Adds to what is already loaded: types named again are replaced, the others stay. Without a
// record_schemas element nothing changes, and no implicit schema is added either.
void VlRecordSchemaManager::Configure(const VlConfigElement& root) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const VlConfigElement* element = root.getChild(u"record_schemas", false);
    if (element == nullptr) {
        return;
    }
    std::vector<const VlConfigElement*> schemas;
    element->getChildren(u"record_schema", schemas, false);
    for (const VlConfigElement* schema : schemas) {
        addSchema(readSchema(*schema));
    }
    // Comes after the configured schemas so that an explicit one takes precedence, and before
    // crossCheck() so that the check sees it. It has no fields, yet hasShredded is set.
    if (findSchema(kDatastoreObject) == nullptr) {
        auto implicit = std::make_unique<VlRecordSchema>();
        implicit->type.setFromText(kDatastoreObject);
        implicit->hasShredded = true;
        addSchema(std::move(implicit));
    }
    crossCheck();
    // Reached only if reading and checking raised nothing.
    m_configured = true;
}

// Checks the record and map fields of all loaded schemas. Map fields have strict rules that raise
// code 6; for a plain record field an undefined subtype is accepted, and at most a message is
// logged.
void VlRecordSchemaManager::crossCheck() {
    for (const auto& [typeName, schema] : m_schemas) {
        for (const auto& [fieldName, field] : schema->fields) {
            if (!field.isSubrecord()) {
                continue;
            }
            // Names the culprit in the error text: field "tags" of type "A" gives "A.tags".
            const std::u16string where = typeName + u"." + fieldName;
            const VlObjectType& subtype = field.getSubtype();
            if (field.isMap) {
                const VlRecordSchema* entry = findSchema(subtype.getTypeName());
                if (entry == nullptr) {
                    VL_THROW(managerLogger(),
                             VlRecordSchemaException(
                                 6, u"schema map entry references an undefined type: " + where));
                }
                if (entry->type.isA(kDatastoreObject)) {
                    VL_THROW(managerLogger(),
                             VlRecordSchemaException(
                                 6,
                                 u"schema map entry references an object that is not a "
                                 u"subrecord: " +
                                     where));
                }
            }
            if (subtype.isA(kDatastoreObject)) {
                continue;
            }
            // A copy, because becomeParent() changes the object it is called on and the field's
            // own subtype must stay as configured. The first step comes before the first lookup,
            // so a schema for the subtype itself is not reported, only one for a type above it.
            VlObjectType ancestor = subtype;
            while (ancestor.becomeParent()) {
                if (findSchema(ancestor.getTypeName()) != nullptr) {
                    VL_LOG(managerLogger(), kLogInfo,
                           u"WARNING: Supertype schema was specified for a type derived from "
                           u"VlObject. The schema may not be used. Derived type is "
                               << subtype.getTypeName() << u". Supertype is "
                               << ancestor.getTypeName() << u".");
                }
            }
        }
    }
}
