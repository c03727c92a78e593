/*
 * Checks a configuration element against rules arranged as a chain: a selector steps down to a
 * child element and hands it to the validator it owns, and the chain ends in a validator that
 * tests one attribute or simply passes. The factory functions at the end build these links and
 * transfer their ownership to the caller. A requirement that is met returns silently, while one
 * that is not throws at once, so validation stops at the first failure.
 */
#include "framework/config/vl_validator.h"

#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/log/vl_log.h"
#include "framework/value/vl_value.h"

namespace {

VlLogger* const s_validationLog = VlLogManager::instance().getLogger(u"framework.validation");

// The words between the two values of a failed comparison.
std::u16string_view comparisonWords(int32_t comparison) {
    // Each phrase starts with the quote that closes the actual value and ends with the one that
    // opens the expected value, so validate() adds quotes only at the outer ends. An unlisted
    // comparison number shares the words of kMustBe.
    switch (comparison) {
        case kMustNotBe:
            return u"' must not be '";
        case kMustBeLessThan:
            return u"' must be less than '";
        case kMustBeGreaterThan:
            return u"' must be greater than '";
        default:
            return u"' must be '";
    }
}

// Whether `actual` meets `comparison` against `expected`. Values that cannot be compared (of
// different kinds) meet no comparison but "must not be".
bool meets(const VlValue& actual, const VlValue& expected, int32_t comparison) {
    // The comparison functions require this output flag, but it is not read here; the returned
    // result alone decides. A comparison number outside the enum is met by no value.
    bool comparable = false;
    switch (comparison) {
        case kMustBe:
            return VlValue::equals(actual, expected, comparable);
        case kMustNotBe:
            return !VlValue::equals(actual, expected, comparable);
        case kMustBeLessThan:
            return VlValue::lessThan(actual, expected, comparable);
        case kMustBeGreaterThan:
            return VlValue::greaterThan(actual, expected, comparable);
        default:
            return false;
    }
}

}  // namespace

// The context is fixed to "default", so a constant validator does not carry the listener's name
// even when a factory builds it.
VlConstValidator::VlConstValidator() : VlValidator(u"default"), m_message(u"never fails") {}

void VlConstValidator::validate(const VlConfigElement&) const {
    if (!m_pass)
        VL_THROW(s_validationLog, VlInvalidConfigException(m_message, getContext()));
}

VlElementSelector::VlElementSelector(std::u16string context, std::u16string path, bool required,
                                     std::unique_ptr<VlValidator> child)
    : VlValidator(std::move(context)),
      m_path(std::move(path)),
      m_required(required),
      m_child(std::move(child)) {}

void VlElementSelector::validate(const VlConfigElement& element) const {
    // Passing false makes a missing child come back as nullptr, which leaves the decision to
    // m_required. The path is looked up from the element given, so a selector for "b" inside a
    // selector for "a" searches below "a", and its error names only "b".
    const VlConfigElement* found = element.getChild(m_path, false);
    if (found != nullptr) {
        // The child validator is used without a null check, so a selector must be built with one.
        m_child->validate(*found);
    } else if (m_required) {
        VL_THROW(s_validationLog,
                 VlInvalidConfigException(u"Elem /" + m_path + u" is required,", getContext()));
    }
}

VlAttrValueValidator::VlAttrValueValidator(std::u16string context, bool required,
                                           std::u16string attribute, uint8_t kind,
                                           const VlValue& expected, int32_t comparison)
    : VlValidator(std::move(context)),
      m_required(required),
      m_attribute(std::move(attribute)),
      m_kind(kind),
      m_expected(std::make_unique<VlValue>(expected)),
      m_comparison(comparison) {}

// Defined here because the header only forward-declares VlValue, and destroying the unique_ptr to
// it needs the complete type.
VlAttrValueValidator::~VlAttrValueValidator() = default;

void VlAttrValueValidator::validate(const VlConfigElement& element) const {
    // This call is also the presence check: when the attribute is required, the getter reports its
    // absence. That is all kAttrKindNone needs, so that case returns without comparing.
    const std::u16string text = element.getAttribute(m_attribute, m_required, u"nomatter");
    VlValue actual;
    // Only the two integer kinds replace this with m_comparison; bool and string values are always
    // tested for equality.
    int32_t comparison = kMustBe;
    switch (m_kind) {
        case kAttrKindNone:
            return;
        case kAttrKindInt:
            actual = VlValue(element.getIntAttribute(m_attribute, true, 0));
            comparison = m_comparison;
            break;
        case kAttrKindUInt: {
            const int32_t value = element.getIntAttribute(m_attribute, true, 0);
            // The sign is tested before the cast, since -1 would become 4294967295 and satisfy
            // "greater than 0".
            if (value < 0) {
                VL_THROW(s_validationLog,
                         VlConfigElementException(
                             element, u"Invalid " + m_attribute + u" value " + text + u"\n"));
            }
            actual = VlValue(static_cast<uint32_t>(value));
            comparison = m_comparison;
            break;
        }
        case kAttrKindBool:
            actual = VlValue(element.getBoolAttribute(m_attribute, true, false));
            break;
        case kAttrKindString:
            actual = VlValue(text);
            break;
        // An unknown kind is accepted by the constructor and reported only when validation runs.
        default: {
            VlLogMsg msg;
            msg << u"Unknown type for attribute validation: " << static_cast<int>(m_kind);
            VL_THROW(s_validationLog, VlInvalidConfigException(msg.view(), getContext()));
        }
    }
    if (meets(actual, *m_expected, comparison))
        return;

    std::u16string message =
        u"Elem " + element.getName() + u", attribute " + m_attribute + u" with value '";
    actual.dump(message);
    message += comparisonWords(comparison);
    m_expected->dump(message);
    message += u"'";
    VL_THROW(s_validationLog, VlInvalidConfigException(message, getContext()));
}

std::unique_ptr<VlValidator> VlValidatorFactory::makeConstValidator() const {
    return std::make_unique<VlConstValidator>();
}

std::unique_ptr<VlValidator> VlValidatorFactory::makeAttrValueValidator(
    std::u16string_view attribute, uint8_t kind, const VlValue& expected,
    int32_t comparison) const {
    return std::make_unique<VlAttrValueValidator>(m_context, true, std::u16string(attribute), kind,
                                                  expected, comparison);
}

// With kAttrKindNone, validate() returns before it uses the expected value or the comparison, so
// the last two arguments have no effect.
std::unique_ptr<VlValidator> VlValidatorFactory::makeOptionalAttrValidator(
    std::u16string_view attribute) const {
    return std::make_unique<VlAttrValueValidator>(m_context, false, std::u16string(attribute),
                                                  kAttrKindNone, VlValue(), kMustBe);
}

std::unique_ptr<VlValidator> VlValidatorFactory::makeAdminHostnameValidator() const {
    return std::make_unique<VlAttrValueValidator>(m_context, true, u"admin_hostname", kAttrKindNone,
                                                  VlValue(), kMustBe);
}

std::unique_ptr<VlValidator> VlValidatorFactory::makeElementSelector(
    std::u16string_view path, std::unique_ptr<VlValidator> validator) const {
    return std::make_unique<VlElementSelector>(m_context, std::u16string(path), true,
                                               std::move(validator));
}

// The constant child passes for whatever element is found, which leaves existence as the only
// requirement.
std::unique_ptr<VlValidator> VlValidatorFactory::makeElementSelectorWithDefault(
    std::u16string_view path) const {
    return makeElementSelector(path, makeConstValidator());
}

std::unique_ptr<VlValidator> VlValidatorFactory::makeOptionalElementSelector(
    std::u16string_view path, std::unique_ptr<VlValidator> validator) const {
    return std::make_unique<VlElementSelector>(m_context, std::u16string(path), false,
                                               std::move(validator));
}

// A missing element passes in the selector and a found one passes in the constant child, so
// neither case is rejected.
std::unique_ptr<VlValidator> VlValidatorFactory::makeOptionalElementSelectorWithDefault(
    std::u16string_view path) const {
    return makeOptionalElementSelector(path, makeConstValidator());
}
