// The comparison operators: one field against a value (VlCompOp and its seven classes), and two
// fields against each other (VlFieldsNotEqualOp).
#pragma once

#include <memory>
#include <string>

#include "datastore/query/vl_test_op.h"
#include "framework/value/vl_value.h"

// A field of the record compared with the operator's value. The test answers the default when
// the field is absent or holds no plain value, or when compare finds the pair not comparable.
//
// Record form (every key strict on load): "value" the value as it is (any kind, null
// included), "fname" the field name (string), "default" (bool). Field names are kept as UTF-8,
// the form in which records store them.
//
// Never registered itself, so its name never appears in a type chain.
class VlCompOp : public VlTestOp {
  public:
    VlCompOp() = default;
    VlCompOp(std::string fieldName, VlValue value, bool defaultResult);

    bool test(const VlRecord& record) const override;
    void exchange(VlRecordExchange& ex) override;

    // Compares the field's value `field` with the operator's value; sets `comparable` false
    // when the pair cannot be compared (the result is then not used).
    virtual bool compare(const VlValue& field, bool& comparable) const = 0;

    const VlValue& getValue() const { return m_value; }
    const std::string& getFieldName() const { return m_strFieldName; }
    bool getDefault() const { return m_bDefault; }

  protected:
    // The members of `other` (the value handle is shared, its bytes are never changed).
    void copyFrom(const VlCompOp& other);

    // Clone of the concrete class.
    template <class T>
    std::unique_ptr<VlTestOp> cloneAs() const {
        auto copy = std::make_unique<T>();
        copy->copyFrom(*this);
        return copy;
    }

  private:
    VlValue m_value;
    std::string m_strFieldName;
    bool m_bDefault = false;
};

// field = value. A null value matches exactly a null field; values of different kinds are not
// comparable.
class VlEqualOp : public VlCompOp {
  public:
    using VlCompOp::VlCompOp;
    bool compare(const VlValue& field, bool& comparable) const override;
    std::unique_ptr<VlTestOp> clone() const override { return cloneAs<VlEqualOp>(); }
};

// field != value. A null value matches every field that is not null; values of different
// kinds are not comparable.
class VlNotEqualOp : public VlCompOp {
  public:
    using VlCompOp::VlCompOp;
    bool compare(const VlValue& field, bool& comparable) const override;
    std::unique_ptr<VlTestOp> clone() const override { return cloneAs<VlNotEqualOp>(); }
};

// field equals value ignoring case. Only A-Z fold (to a-z), whatever the process locale, so
// both ends of the relay decide alike. A field that is not a string is not comparable; a value
// that is not a string counts as the empty string.
class VlCaselessCompareOp : public VlCompOp {
  public:
    using VlCompOp::VlCompOp;
    bool compare(const VlValue& field, bool& comparable) const override;
    std::unique_ptr<VlTestOp> clone() const override { return cloneAs<VlCaselessCompareOp>(); }
};

// The ordering operators follow VlValue's predicates: a null on either side and values of
// mixed kinds are not comparable (the or-equal forms do not turn such a pair into true).
class VlGreaterThanOp : public VlCompOp {
  public:
    using VlCompOp::VlCompOp;
    bool compare(const VlValue& field, bool& comparable) const override;
    std::unique_ptr<VlTestOp> clone() const override { return cloneAs<VlGreaterThanOp>(); }
};

class VlLessThanOp : public VlCompOp {
  public:
    using VlCompOp::VlCompOp;
    bool compare(const VlValue& field, bool& comparable) const override;
    std::unique_ptr<VlTestOp> clone() const override { return cloneAs<VlLessThanOp>(); }
};

class VlGreaterThanEqualOp : public VlCompOp {
  public:
    using VlCompOp::VlCompOp;
    bool compare(const VlValue& field, bool& comparable) const override;
    std::unique_ptr<VlTestOp> clone() const override { return cloneAs<VlGreaterThanEqualOp>(); }
};

class VlLessThanEqualOp : public VlCompOp {
  public:
    using VlCompOp::VlCompOp;
    bool compare(const VlValue& field, bool& comparable) const override;
    std::unique_ptr<VlTestOp> clone() const override { return cloneAs<VlLessThanEqualOp>(); }
};

// Two fields of the record differ: same kind and different data (two nulls do not differ).
// Either field absent or holding no plain value, or the two of different kinds, gives the
// default.
//
// Record form (strict): "field_left", "field_right" (strings), "default" (bool).
class VlFieldsNotEqualOp : public VlTestOp {
  public:
    VlFieldsNotEqualOp() = default;
    VlFieldsNotEqualOp(std::string left, std::string right, bool defaultResult);

    bool test(const VlRecord& record) const override;
    std::unique_ptr<VlTestOp> clone() const override;
    void exchange(VlRecordExchange& ex) override;

  private:
    std::string m_strFieldLeft;
    std::string m_strFieldRight;
    bool m_bDefault = false;
};
