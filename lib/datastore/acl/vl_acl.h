// VlAcl: the access list of one user (or of anonymous or public access) in one bucket.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "datastore/object/vl_datastore_object.h"
#include "framework/object/vl_object.h"
#include "framework/path/vl_path.h"

// Lists which rights the user holds on the members of which reference vectors of which
// collections. The volume layer reads it on every access check; rights are two bits, kRead and
// kWrite. ACLs live at the DsIds of VlDsIdManager::getUserAclDsId, getAnonymousAclDsId and
// getPublicAclDsId.
//
// Record form: the datastore object's fields, then "elems", a map-valued field (vl_map_field.h)
// whose entries are nested VlAcl::AclElem records named by the element key. A new ACL carries
// the flags 12 (a local-only record, never synchronised); a loaded one takes "f" from its
// record. Loading never fails on account of "elems": absent or malformed, it loads as no
// entries, which grants nothing.
class VlAcl : public VlDatastoreObject {
  public:
    static constexpr uint32_t kRead = 1;
    static constexpr uint32_t kWrite = 2;

    // One entry: the rights on the members of one reference vector of one collection.
    //
    // Record form (strict: a missing field or one of another kind fails the load):
    // "coll_path" path, "ref_vec_name" string, "mask" uint, "mask_history" uint,
    // "update_chid" int.
    class AclElem : public VlObject {
      public:
        AclElem() = default;
        AclElem(const VlPath& collPath, const std::u16string& refVecName, uint32_t mask,
                uint32_t maskHistory, int64_t updateChid);

        void exchange(VlRecordExchange& ex) override;

        // The collection that owns the reference vector.
        const VlPath& getCollPath() const { return m_collPath; }
        void setCollPath(const VlPath& path) { m_collPath = path; }
        // The vector; "self" stands for rights on the collection object itself.
        const std::u16string& getRefVecName() const { return m_strRefVecName; }
        void setRefVecName(const std::u16string& name) { m_strRefVecName = name; }
        // The rights held now.
        uint32_t getMask() const { return m_iMask; }
        void setMask(uint32_t mask) { m_iMask = mask; }
        // Every right granted in the past: an entry with the read bit here may have had read
        // access revoked.
        uint32_t getMaskHistory() const { return m_iMaskHistory; }
        void setMaskHistory(uint32_t mask) { m_iMaskHistory = mask; }
        // The change id of the ACL save that created the entry or last changed its mask.
        int64_t getUpdateChid() const { return m_iUpdateChid; }
        void setUpdateChid(int64_t chid) { m_iUpdateChid = chid; }

        // The entry's key in its ACL.
        std::u16string getKey() const;

      private:
        VlPath m_collPath;
        std::u16string m_strRefVecName;
        uint32_t m_iMask = 0;
        uint32_t m_iMaskHistory = 0;
        int64_t m_iUpdateChid = 0;
    };

    // Element key -> entry. Invariant: every key is makeKey of its entry's path and name.
    using ElemMap = std::map<std::u16string, AclElem>;

    // Read statuses of readElems.
    static constexpr int kElemsRead = 0;
    static constexpr int kElemsMalformed = 1;
    static constexpr int kElemsAbsent = 2;

    // No entries, flags 12.
    VlAcl();
    ~VlAcl() override;

    void exchange(VlRecordExchange& ex) override;

    // The element key: the collection path's text, "$", then the vector name (/a/b$files).
    static std::u16string makeKey(const VlPath& collPath, const std::u16string& refVecName);

    // The load and save halves of "elems", for ACL records used without an object. readElems
    // answers kElemsRead, kElemsMalformed (not a sub-record, or an entry that is not an element
    // record) or kElemsAbsent, and leaves `elems` empty on the last two; it never throws for what
    // the record holds. writeElems keeps the field's entries in place, turns entries no longer in
    // `elems` into null tombstones, and creates no field for an empty map; flags stay unchanged.
    static int readElems(const VlRecord& record, ElemMap& elems);
    static void writeElems(VlRecord& record, ElemMap& elems);

    // The entry's mask, 0 when there is none.
    uint32_t getMask(const std::u16string& refVecName, const VlPath& collPath) const;
    // The entry's mask_history, 0 when there is none.
    uint32_t getMaskHistory(const std::u16string& refVecName, const VlPath& collPath) const;
    // The entry's update_chid; when there is none, logs "getUpdateChid: entry not found for key
    // <key>" at level 8 on "datastore.datastore_object" and answers 0.
    int64_t getUpdateChid(const std::u16string& refVecName, const VlPath& collPath) const;

    const ElemMap& getElems() const { return m_elems; }
    // Keys must stay makeKey of their entries (setElem keeps them so).
    ElemMap& getElems() { return m_elems; }
    // Inserts or replaces the entry under its own key.
    void setElem(const AclElem& elem);

  private:
    const AclElem* findElem(const std::u16string& refVecName, const VlPath& collPath) const;

    ElemMap m_elems;
};
