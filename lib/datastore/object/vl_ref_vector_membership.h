// VlRefVectorMembership: one membership of a stored object in a reference vector.
#pragma once

#include <cstdint>
#include <string>

#include "framework/object/vl_object.h"
#include "framework/object/vl_object_type.h"
#include "framework/path/vl_path.h"

// Kept in the member's "vm" field under its key (vp + "$" + vn). A removal is a tombstone (rm)
// so that it synchronises like any change.
//
// Record form, in exchange order: "vn" (text) and "vp" (path), both required on load; "rank"
// (uint, required); "rm" (bool, default false) and "rmch" (int, default 0), optional, written
// only when they differ from the default or exist, flags kept.
class VlRefVectorMembership : public VlObject {
  public:
    VlRefVectorMembership() = default;
    VlRefVectorMembership(VlPath vectorPath, std::u16string vectorName, uint32_t rank);

    void exchange(VlRecordExchange& ex) override;

    // The map key of a membership: the owner path's text, "$", the vector name.
    static std::u16string makeKey(const VlPath& vectorPath, const std::u16string& vectorName);
    std::u16string getKey() const { return makeKey(m_vp, m_vn); }

    // The path of the object that owns the vector.
    const VlPath& getVectorPath() const { return m_vp; }
    const std::u16string& getVectorName() const { return m_vn; }
    // The position key within the vector.
    uint32_t getRank() const { return m_rank; }
    bool isRemoved() const { return m_rm; }
    // The change number kept with the membership (0 after every local change).
    int64_t getRemovalChangeId() const { return m_rmch; }

    // Whether a record of `type` may join this vector of a collection of another bucket (paths
    // outside every bucket count as one bucket of their own, VlPath::getBucketId's -1). A
    // collection's members lie in its own bucket, with two exceptions, records a user keeps in
    // her own bucket about another user's album: her received-share record (a
    // VlReceivedShareInfo in "ShareRecvInfo") and her requests to share the album on (the
    // VlShareRequestBase family in the pending vectors). Nothing else may; the name of a
    // collection is no licence to join it.
    bool admitsFromAnotherBucket(const VlObjectType& type) const;

    void setVectorPath(const VlPath& path) { m_vp = path; }
    void setVectorName(const std::u16string& name) { m_vn = name; }
    void setRank(uint32_t rank) { m_rank = rank; }
    void setRemoved(bool removed) { m_rm = removed; }
    void setRemovalChangeId(int64_t changeId) { m_rmch = changeId; }

  private:
    VlPath m_vp;
    std::u16string m_vn;
    uint32_t m_rank = 0;
    bool m_rm = false;
    int64_t m_rmch = 0;
};
