// VlRefVector: the handle through which one reference vector is read and changed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datastore/result_set/vl_ranked_ref.h"
#include "datastore/result_set/vl_rs_entries.h"
#include "framework/base/vl_exception.h"
#include "framework/path/vl_path.h"

class VlDatastoreObject;
class VlResultSet;

// The messages are those listed with VlRefVector. Type text "VlRefVectorException".
class VlRefVectorException : public VlException {
  public:
    explicit VlRefVectorException(std::u16string message);
};

// A reference vector is an ordered list of objects owned by another object (an album's files,
// a collection's shares). The list is not stored in the owner: each member records its own
// membership (owner path, vector name, rank) in its "vm" field, and the order is the order of
// the ranks, so a change of the list is a change of member records only.
//
// The members live in a VlResultSet, which keeps each vector's members ordered by rank key
// {rank, path} and tells its listeners of every change the store confirms. A handle is bound by
// its owner object (createBound: the result set that holds the owner) or by the owner's path and
// a result-set handle (create), and resolves to the result set's vector on first use. Every
// handle of the same owner and name in one result set shares that vector (and its opened mark).
//
// Every operation but creation and destruction takes the result set's lock for its whole run, so
// a listener may use vectors from its callbacks. Changes edit the members' memberships at once
// and save the changed members through the result set (synchronously when asked, else
// asynchronously), each changed member once, in the order of change; synchronous saves run
// after this operation's hold on the lock ends, stop at the first that fails, and the members
// not saved then take back what the store holds (VlResultSet::runSyncSaves). A change answers
// the status of its synchronous saves (0 when each was saved; always 0 when asynchronous). The
// listeners hear of a change when the store's update of the member arrives. Changes are meant for
// the session's callback thread (the UI thread in the program), where no delivery can come between
// a change and its save. A handle and its iterators are used by one thread at a time.
//
// Errors: operations throw VlRefVectorException "ref vector is unbound" (a fresh handle), "ref
// vector is not bound to a result set" (no result set reachable; VlRefVector::close and isOpen
// then do nothing or answer false), "ref vector owner object is invalid", "ref vector owner path
// is invalid", and "ref vector is not opened" (getKey and the changes need an opened vector).
// Objects outside the result set are logged at level 5 ("<file>:<line> find called with object
// that is not in the result set", likewise insert and getKey; "attempt to erase end") and
// otherwise ignored.
class VlRefVector {
  public:
    // A position in a vector: its member's key, or the end. Every operation seeks the key again
    // (the first member whose key is not less), so an iterator stays usable while the vector
    // changes, and one whose member was removed stands on the next member. It borrows the
    // handle's state: the handle must outlive it. Operations throw VlRefVectorException "The
    // iterator is invalid" on a default-constructed iterator.
    class iterator {
      public:
        iterator() = default;

        // Post-increment and post-decrement answer the old position. Incrementing the end stays
        // there; decrementing the first member stays there; decrementing the end gives the last
        // member (the end of an empty vector stays the end).
        iterator operator++(int);
        iterator operator--(int);
        iterator& operator++();
        iterator& operator--();
        // The member's live object (borrowed); nullptr at the end.
        VlDatastoreObject* operator*() const;
        // The member's path (empty at the end).
        VlPath getPath() const;
        // The key of the position (the empty key at the end).
        VlRankedRef getKey() const;
        bool isEnd() const;
        // 0: the same position of the same vector; -1: another vector, or the other is the end,
        // or this position orders before the other's; 1 otherwise.
        int compare(const iterator& other) const;
        bool operator!=(const iterator& other) const { return compare(other) != 0; }
        bool operator==(const iterator& other) const { return compare(other) == 0; }

      private:
        friend class VlRefVector;
        iterator(const VlRefVector* vector, bool atEnd, VlRankedRef key);

        // The vector's state, checked.
        const VlRefVector& owner() const;

        const VlRefVector* m_pVector = nullptr;
        bool m_bAtEnd = true;
        VlRankedRef m_key;
    };

    // A fresh handle: unbound; every operation but close and isOpen throws "ref vector is
    // unbound".
    VlRefVector();
    // Bound by the owner object (borrowed; it must outlive the handle): the result set is the one
    // whose handle the owner carries, read at each use until resolved.
    static std::unique_ptr<VlRefVector> createBound(VlDatastoreObject* owner,
                                                    const std::u16string& name);
    // Bound by the owner's path, in the result set that `resultSetHandle` holds.
    static std::unique_ptr<VlRefVector> create(const VlPath& ownerPath, const std::u16string& name,
                                               VlResultSet** resultSetHandle);
    VlRefVector(const VlRefVector&) = delete;
    VlRefVector& operator=(const VlRefVector&) = delete;
    // The result set's vector and its members stay.
    ~VlRefVector();

    // The owner object's handle when bound by owner, the remembered one once bound by path or
    // resolved, none when unbound.
    VlResultSet** getResultSetHandle() const;
    const std::u16string& getName() const;

    // Marks the vector opened; when it was not, announces its members as inserts (unless its
    // owner's add is being announced, which announces them right after).
    void open();
    void close();
    bool isOpen() const;

    size_t size() const;
    bool contains(VlDatastoreObject* object) const;
    // The member's position; the end for an object outside the result set (logged) or not in
    // this vector.
    iterator find(VlDatastoreObject* object) const;
    iterator find(const VlPath& path) const;
    // The member's key {rank, path}; the empty key {0, ""} for an object outside the result set
    // (logged) or not in this vector.
    VlRankedRef getKey(VlDatastoreObject* object) const;
    iterator begin() const;
    iterator end() const;

    // Inserts the object (its path's live object) before `before`, at a rank between the
    // neighbours, renumbering neighbours when no rank is free. An object that already is a
    // member is moved there.
    int32_t insert(VlDatastoreObject* object, const iterator& before, bool synchronous);
    int32_t insert(const VlPath& path, const iterator& before, bool synchronous);
    int32_t append(VlDatastoreObject* object, bool synchronous);
    // Removes the member at the iterator (the end: logged, nothing).
    int32_t erase(const iterator& position, bool synchronous);
    // Moves the member at `member` to just before `before`; nothing when that is where it is.
    int32_t move(const iterator& before, const iterator& member, bool synchronous);
    // Moves the member at `member` out of this vector into `target` (of the same result set),
    // just before `before` (target's iterator); a member `target` holds already moves there. One
    // change: the member's record, which holds both memberships, is saved once, so the store
    // never holds it in both vectors or in neither. Throws "The iterator is invalid" when
    // `before` is not target's, "ref vectors of two result sets" when target is bound to
    // another result set.
    int32_t transfer(const iterator& member, VlRefVector& target, const iterator& before,
                     bool synchronous);
    // Frees at least `count` ranks just before `before`, renumbering a range of members when
    // needed (each renumbered member is appended to `changed`; nothing is saved). Answers the
    // free interval (exclusive bounds); it holds fewer ranks only when the whole vector has no
    // room.
    std::pair<uint32_t, uint32_t> reserve(const iterator& before, uint32_t count,
                                          std::vector<VlDatastoreObject*>& changed);
    // Which members a change may renumber (a member is a record of its own: another user's may
    // not be the caller's to save).
    using MayRenumber = std::function<bool(const VlDatastoreObject& member)>;
    // As above, renumbering only members `mayRenumber` allows: the other members keep their
    // ranks and bound the range. When the allowed members leave too few ranks before `before`,
    // the interval answered is the free one at the position nearest to it (counted in members,
    // the later position first) that holds `count` ranks without renumbering anything.
    std::pair<uint32_t, uint32_t> reserve(const iterator& before, uint32_t count,
                                          std::vector<VlDatastoreObject*>& changed,
                                          const MayRenumber& mayRenumber);

  private:
    struct State;
    class Scope;

    // The result set reachable now (none when unbound or not bound to one).
    VlResultSet* reachableResultSet() const;
    // As above, throwing the binding errors.
    VlResultSet& requireResultSet() const;
    // Resolves the binding (result set's lock held) and answers the shared vector.
    VlRsRefVector& resolve(VlResultSet& resultSet) const;
    // Throws "ref vector is not opened" unless it is.
    static void requireOpened(const VlRsRefVector& vector);
    iterator positionOf(bool atEnd, const VlRankedRef& key) const;
    // The member an iterator stands on: the first whose key is not less than its key (lock
    // held).
    static VlRsRefVector::MemberMap::iterator seek(VlRsRefVector& vector, const iterator& position);

    // The steps of the changes, lock held; changed members are appended to `changed`.
    void insertLocked(VlResultSet& resultSet, VlRsRefVector& vector, const VlPath& path,
                      const iterator& before, std::vector<VlDatastoreObject*>& changed);
    void eraseLocked(VlRsRefVector& vector, const iterator& position,
                     std::vector<VlDatastoreObject*>* changed);
    void moveLocked(VlResultSet& resultSet, VlRsRefVector& vector, const iterator& before,
                    const iterator& member, std::vector<VlDatastoreObject*>& changed);
    std::pair<uint32_t, uint32_t> reserveLocked(VlResultSet& resultSet, VlRsRefVector& vector,
                                                const iterator& before, uint32_t count,
                                                std::vector<VlDatastoreObject*>& changed,
                                                const MayRenumber& mayRenumber = {});
    // Gives the range's members evenly spaced ranks, leaving `count` free before `node`; answers
    // the new position of node's member (or the end).
    template <class MemberIt>
    MemberIt renumber(VlResultSet& resultSet, VlRsRefVector& vector, MemberIt first, MemberIt last,
                      MemberIt node, uint32_t count, std::vector<VlDatastoreObject*>& changed);
    // Runs a change under the lock, then saves the members it changed; the status of the
    // synchronous saves.
    template <class Change>
    int32_t change(bool synchronous, Change body);

    std::unique_ptr<State> m_state;
};
