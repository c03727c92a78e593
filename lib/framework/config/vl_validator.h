// Validators: what a configurable component requires of its part of the document (an element
// exists, an attribute is present, or its value equals, differs from, or lies below or above a
// given value). They run against the root just before their listener's Configure, unless
// validation is switched off.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class VlConfigElement;
class VlValue;

// The value kinds an attribute validator compares (the numbers of VlValue's types).
enum VlAttrValueKind : uint8_t {
    kAttrKindNone = 0,
    kAttrKindInt = 1,
    kAttrKindUInt = 2,
    kAttrKindBool = 3,
    kAttrKindString = 5,
};

// How an attribute's value must relate to the expected one.
enum VlAttrComparison : int32_t {
    kMustBe = 0,
    kMustNotBe = 1,
    kMustBeLessThan = 2,
    kMustBeGreaterThan = 3,
};

class VlValidator {
  public:
    explicit VlValidator(std::u16string context) : m_context(std::move(context)) {}
    virtual ~VlValidator() = default;

    // Throws VlInvalidConfigException (or the getters' VlConfigElementException) when `element`
    // does not meet the requirement.
    virtual void validate(const VlConfigElement& element) const = 0;

    // Ends every error message: the name of the listener that built the validator, or "default".
    const std::u16string& getContext() const { return m_context; }

  private:
    std::u16string m_context;
};

// Passes while its pass flag is set (always, as built).
class VlConstValidator : public VlValidator {
  public:
    VlConstValidator();
    void validate(const VlConfigElement& element) const override;

  private:
    bool m_pass = true;
    std::u16string m_message;
};

// Runs a child validator on the first element found at `path`; a missing element fails with
// "Elem /<path> is required," when the selector is required and passes otherwise.
class VlElementSelector : public VlValidator {
  public:
    VlElementSelector(std::u16string context, std::u16string path, bool required,
                      std::unique_ptr<VlValidator> child);
    void validate(const VlConfigElement& element) const override;

  private:
    std::u16string m_path;
    bool m_required;
    std::unique_ptr<VlValidator> m_child;
};

// Checks one attribute of the element it is given: presence (when required) and, by kind, a
// comparison of its value with the expected value.
class VlAttrValueValidator : public VlValidator {
  public:
    VlAttrValueValidator(std::u16string context, bool required, std::u16string attribute,
                         uint8_t kind, const VlValue& expected, int32_t comparison);
    ~VlAttrValueValidator() override;
    void validate(const VlConfigElement& element) const override;

  private:
    bool m_required;
    std::u16string m_attribute;
    uint8_t m_kind;
    std::unique_ptr<VlValue> m_expected;
    int32_t m_comparison;
};

// Builds validators whose context is the factory's (its listener's) name. Each returns a new
// validator for the caller to hand to VlConfigListener::addValidator.
class VlValidatorFactory {
  public:
    explicit VlValidatorFactory(std::u16string context) : m_context(std::move(context)) {}
    virtual ~VlValidatorFactory() = default;

    std::unique_ptr<VlValidator> makeConstValidator() const;
    // A required attribute whose value (of `kind`) must compare to `expected` by `comparison`.
    std::unique_ptr<VlValidator> makeAttrValueValidator(std::u16string_view attribute, uint8_t kind,
                                                        const VlValue& expected,
                                                        int32_t comparison) const;
    // An attribute that may be absent; never fails.
    std::unique_ptr<VlValidator> makeOptionalAttrValidator(std::u16string_view attribute) const;
    // The attribute "admin_hostname" must be present and non-empty.
    std::unique_ptr<VlValidator> makeAdminHostnameValidator() const;
    // The element at `path` must exist and pass `validator`.
    std::unique_ptr<VlValidator> makeElementSelector(std::u16string_view path,
                                                     std::unique_ptr<VlValidator> validator) const;
    // The element at `path` must exist.
    std::unique_ptr<VlValidator> makeElementSelectorWithDefault(std::u16string_view path) const;
    // When the element at `path` exists it must pass `validator`.
    std::unique_ptr<VlValidator> makeOptionalElementSelector(
        std::u16string_view path, std::unique_ptr<VlValidator> validator) const;
    std::unique_ptr<VlValidator> makeOptionalElementSelectorWithDefault(
        std::u16string_view path) const;

    const std::u16string& getValidatorContext() const { return m_context; }

  private:
    std::u16string m_context;
};
