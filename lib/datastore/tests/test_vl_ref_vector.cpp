// Reference vectors in a result set on the stand-in volume: ranks of inserts and renumbering
// (against an independent Python model of the rank planner), iterators, errors, and a model test
// of random changes with their echoes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "datastore/result_set/vl_rank_planner.h"
#include "datastore/tests/result_set_test_support.h"
#include "framework/text/vl_text_encoding.h"

using vl_rs_test::makeObject;
using vl_rs_test::ResultSetFixture;
using vl_session_test::LogCapture;

namespace {

const VlPath kA(u"/vl/5/a");

std::u16string toUtf16(const std::string& text) {
    return osUtf8ToWide(text);
}

VlPath memberPath(int index) {
    return VlPath(u"/vl/5/m/" + toUtf16(std::to_string(index)));
}

std::u16string exceptionText(const std::function<void()>& body) {
    try {
        body();
    } catch (const VlException& e) {
        return e.getMessage();
    }
    return u"no exception";
}

class RefVectorTest : public ResultSetFixture {
  protected:
    RefVectorTest() {
        owner = add(makeObject(kA));
        files = VlRefVector::createBound(owner, u"files");
    }

    // Live members with the given ranks in A's "files", in that order (paths m/0, m/1, ...).
    void layout(const std::vector<uint32_t>& ranks) {
        for (size_t i = 0; i < ranks.size(); ++i) {
            add(makeObject(memberPath(static_cast<int>(i)), {{u"/vl/5/a", u"files", ranks[i]}}));
        }
    }
    // The ranks of the vector's members in order.
    std::vector<uint32_t> ranks() {
        std::vector<uint32_t> out;
        for (auto it = files->begin(); it != files->end(); ++it) {
            out.push_back(it.getKey().rank);
        }
        return out;
    }
    VlRefVector::iterator at(size_t index) {
        auto it = files->begin();
        for (size_t i = 0; i < index; ++i) {
            ++it;
        }
        return it;
    }

    VlDatastoreObject* owner = nullptr;
    std::unique_ptr<VlRefVector> files;
};

}  // namespace

// ---- Ranks ----

TEST_F(RefVectorTest, AppendsAndInsertsTakeRanksBetweenTheirNeighbours) {
    files->open();
    for (int i = 0; i < 3; ++i) {
        files->append(add(makeObject(memberPath(i))), /*synchronous=*/true);
    }
    EXPECT_EQ(ranks(), (std::vector<uint32_t>{1024, 2048, 3072}));
    files->insert(add(makeObject(memberPath(3))), files->begin(), true);
    EXPECT_EQ(ranks(), (std::vector<uint32_t>{512, 1024, 2048, 3072}));
    EXPECT_EQ(files->begin().getPath(), memberPath(3));
    // Each insert saved its member with the membership it took.
    VlDatastoreObject stored;
    stored.takeRecord(this->stored(memberPath(3)));
    ASSERT_NE(stored.findMembership(kA, u"files"), nullptr);
    EXPECT_EQ(stored.findMembership(kA, u"files")->getRank(), 512u);
}

TEST_F(RefVectorTest, InsertingIntoANarrowGapTakesItsMiddle) {
    layout({100, 103});
    files->open();
    files->insert(add(makeObject(memberPath(9))), at(1), true);
    EXPECT_EQ(ranks(), (std::vector<uint32_t>{100, 101, 103}));
}

TEST_F(RefVectorTest, InsertingWithoutAFreeRankRenumbersFirst) {
    layout({100, 101});
    files->open();
    LogCapture log(u"datastore.ref_vector", kLogDebug2);
    files->insert(add(makeObject(memberPath(9))), at(1), true);
    EXPECT_TRUE(log.has(u"debug2", u"moreRanksNeeded is 1024"));
    EXPECT_TRUE(log.has(u"debug2", u"save range is (1,2)"));
    // Between the same neighbours, each on a distinct rank.
    std::vector<VlPath> order;
    for (auto it = files->begin(); it != files->end(); ++it) {
        order.push_back(it.getPath());
    }
    EXPECT_EQ(order, (std::vector<VlPath>{memberPath(0), memberPath(9), memberPath(1)}));
    const std::vector<uint32_t> after = ranks();
    EXPECT_EQ(after[0], 100u);
    EXPECT_TRUE(after[0] < after[1] && after[1] < after[2]);
    EXPECT_GT(vl_rank::freeRanks(after[0], after[1]), 1000);
}

// Two layouts where a planner that measured every step of its walk from the first neighbour, or
// stopped walking once its gain equalled the shortfall, corrupted the order: the former counts
// the gap 3..603 again at the next step and plans {3, 603} alone for 1000 ranks (the step then
// wraps); the latter finds no range before rank 1 and inserts at rank 0.
TEST_F(RefVectorTest, ARenumberedRangeAlwaysHoldsTheRoomItWasPlannedFor) {
    struct Case {
        std::vector<uint32_t> ranks;
        uint32_t count;
        std::vector<uint32_t> after;
    };
    const std::vector<Case> cases = {
        {{3, 603, 703}, 1000, {1431656431u, 2863311862u, 4294967293u}},
        {{1, 1027, 5000}, 1, {2500, 4999, 5000}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::u16string base = u"/vl/5/case" + toUtf16(std::to_string(i));
        auto vector = VlRefVector::createBound(add(makeObject(VlPath(base))), u"files");
        for (size_t j = 0; j < c.ranks.size(); ++j) {
            add(makeObject(VlPath(base + u"/" + toUtf16(std::to_string(j))),
                           {{base.c_str(), u"files", c.ranks[j]}}));
        }
        vector->open();
        std::vector<VlDatastoreObject*> changed;
        const auto [lower, upper] = vector->reserve(vector->begin(), c.count, changed);
        EXPECT_EQ(lower, 0u) << i;
        EXPECT_GE(vl_rank::freeRanks(lower, upper), static_cast<int64_t>(c.count)) << i;
        std::vector<uint32_t> after;
        for (auto it = vector->begin(); it != vector->end(); ++it) {
            after.push_back(it.getKey().rank);
        }
        EXPECT_EQ(after, c.after) << i;
        VlDatastoreObject* added = add(makeObject(VlPath(base + u"/new")));
        vector->insert(added, vector->begin(), /*synchronous=*/false);
        EXPECT_GT(vector->getKey(added).rank, 0u) << i;
        EXPECT_LT(vector->getKey(added).rank, after.front()) << i;
    }
}

namespace {

// One random layout: distinct ascending ranks strictly inside (0, 2^32 - 1), an insert position
// and the count to reserve.
struct Layout {
    std::vector<uint32_t> ranks;
    size_t node;
    uint32_t count;
};

Layout randomLayout(std::mt19937& rng) {
    const uint32_t top = vl_rank::kTopRank;
    auto pick = [&](uint32_t bound) { return static_cast<uint32_t>(rng() % bound); };
    const size_t n = pick(40);
    std::vector<uint32_t> ranks;
    switch (pick(5)) {
        case 0: {  // anywhere
            std::set<uint32_t> chosen;
            while (chosen.size() < n) {
                chosen.insert(1 + pick(top - 1));
            }
            ranks.assign(chosen.begin(), chosen.end());
            break;
        }
        case 1:  // crowded from the bottom
            for (uint32_t r = 1 + pick(3); ranks.size() < n; r += 1 + pick(2)) {
                ranks.push_back(r);
            }
            break;
        case 2:  // crowded up to the top
            for (uint32_t r = top - 1 - pick(3); ranks.size() < n; r -= 1 + pick(2)) {
                ranks.insert(ranks.begin(), r);
            }
            break;
        case 3: {  // appended, with a crowded stretch somewhere
            const size_t crowdedFrom = n > 0 ? pick(static_cast<uint32_t>(n)) : 0;
            uint32_t r = 0;
            for (size_t i = 0; i < n; ++i) {
                r += (i >= crowdedFrom && i < crowdedFrom + 12) ? 1 + pick(3) : 1024;
                ranks.push_back(r);
            }
            break;
        }
        default: {  // small gaps of every size
            uint32_t r = pick(5000);
            for (size_t i = 0; i < n; ++i) {
                r += 1 + pick(pick(2) != 0 ? 4 : 2000);
                ranks.push_back(r);
            }
            break;
        }
    }
    const uint32_t counts[] = {1, 1, 1, 2, 700, 3000};
    return {ranks, pick(static_cast<uint32_t>(ranks.size() + 1)), counts[pick(6)]};
}

}  // namespace

TEST_F(RefVectorTest, RenumberingMatchesAnIndependentModelOfThePlanner) {
    std::mt19937 rng(1729);
    std::vector<Layout> layouts;
    std::vector<std::string> lines;
    std::string input;
    for (int i = 0; i < 400; ++i) {
        layouts.push_back(randomLayout(rng));
        std::ostringstream line;
        line << layouts.back().count << ' ' << layouts.back().node;
        for (uint32_t rank : layouts.back().ranks) {
            line << ' ' << rank;
        }
        lines.push_back(line.str());
        input += line.str() + "\n";
    }
    std::istringstream expected(vl_test::runOracle("rank_planner.py", input));

    int renumbered = 0;
    for (size_t i = 0; i < layouts.size(); ++i) {
        const Layout& layout = layouts[i];
        // Each layout in a vector of its own owner.
        const std::u16string base = u"/vl/5/case" + toUtf16(std::to_string(i));
        VlDatastoreObject* caseOwner = add(makeObject(VlPath(base)));
        auto vector = VlRefVector::createBound(caseOwner, u"files");
        std::vector<VlPath> paths;
        for (size_t j = 0; j < layout.ranks.size(); ++j) {
            paths.push_back(VlPath(base + u"/" + toUtf16(std::to_string(1000 + j))));
            add(makeObject(paths.back(), {{base.c_str(), u"files", layout.ranks[j]}}));
        }
        vector->open();
        VlRefVector::iterator before =
            layout.node < paths.size() ? vector->find(paths[layout.node]) : vector->end();

        std::vector<VlDatastoreObject*> changed;
        const auto [lower, upper] = vector->reserve(before, layout.count, changed);
        size_t first = 0;
        size_t end = 0;
        if (!changed.empty()) {
            first =
                std::find(paths.begin(), paths.end(), changed.front()->getPath()) - paths.begin();
            end = first + changed.size();
            ++renumbered;
        }
        // The insert then finds its room without renumbering again (the position is sought
        // anew: a renumbered member's old key now stands elsewhere).
        before = layout.node < paths.size() ? vector->find(paths[layout.node]) : vector->end();
        VlDatastoreObject* added = add(makeObject(VlPath(base + u"/new")));
        vector->insert(added, before, /*synchronous=*/false);
        const uint32_t insertedRank = vector->getKey(added).rank;
        std::ostringstream got;
        got << first << ' ' << end << ' ' << lower << ' ' << upper << ' ' << insertedRank << " |";
        for (const VlPath& path : paths) {
            got << ' ' << vector->getKey(resultSet->getObject(path)).rank;
        }
        std::string want;
        std::getline(expected, want);
        ASSERT_EQ(got.str(), want) << "layout " << i << ": " << lines[i];

        // The order holds: strictly increasing ranks inside (0, 2^32 - 1).
        uint64_t previous = 0;
        for (auto it = vector->begin(); it != vector->end(); ++it) {
            ASSERT_GT(it.getKey().rank, previous) << "layout " << i;
            previous = it.getKey().rank;
        }
        ASSERT_LT(previous, vl_rank::kTopRank);
    }
    // Both paths of reserve were taken many times.
    EXPECT_GT(renumbered, 100);
    EXPECT_LT(renumbered, 390);
}

// Members another user created are not the caller's to save: a reserve that may renumber only
// some members leaves every other one at its rank and never puts it in `changed`. The insert
// stays between its neighbours when the members that may move, between the nearest ones that
// may not, leave room for it; otherwise it goes to the nearest place (in members, the later one
// on a tie) whose neighbours already leave room. Checked on random layouts against a direct
// count of that room, and on the layout a guest meets after the owner's inserts at one place.
TEST_F(RefVectorTest, MembersThatMayNotMoveKeepTheirRanksAndTheInsertFindsTheNearestRoom) {
    std::mt19937 rng(4711);
    std::vector<Layout> layouts;
    std::vector<std::vector<bool>> movableFlags;
    // The owner's 12 photos after 10 inserts before her second: only the last gap is closed.
    layouts.push_back(
        {{1024, 1536, 1792, 1920, 1984, 2016, 2032, 2040, 2044, 2046, 2047, 2048}, 11, 1});
    movableFlags.push_back(std::vector<bool>(12, false));
    for (int i = 0; i < 400; ++i) {
        layouts.push_back(randomLayout(rng));
        std::vector<bool> flags;
        const uint32_t mode = rng() % 3;  // none, all, or some members may move
        for (size_t j = 0; j < layouts.back().ranks.size(); ++j) {
            flags.push_back(mode == 1 || (mode == 2 && rng() % 2 == 0));
        }
        movableFlags.push_back(flags);
    }

    int atPlace = 0;
    int moved = 0;
    for (size_t i = 0; i < layouts.size(); ++i) {
        const Layout& layout = layouts[i];
        const std::vector<bool>& flags = movableFlags[i];
        const size_t n = layout.ranks.size();
        const std::u16string base = u"/vl/5/fixed" + toUtf16(std::to_string(i));
        auto vector = VlRefVector::createBound(add(makeObject(VlPath(base))), u"files");
        std::vector<VlPath> paths;
        std::set<const VlDatastoreObject*> movable;
        for (size_t j = 0; j < n; ++j) {
            paths.push_back(VlPath(base + u"/" + toUtf16(std::to_string(1000 + j))));
            VlDatastoreObject* member =
                add(makeObject(paths.back(), {{base.c_str(), u"files", layout.ranks[j]}}));
            if (flags[j]) {
                movable.insert(member);
            }
        }
        vector->open();

        // What the layout allows, counted directly: the room the movable run around the
        // position leaves between the nearest fixed members, and the nearest free place.
        const auto rankBefore = [&](size_t p) -> int64_t {
            return p == 0 ? 0 : layout.ranks[p - 1];
        };
        const auto rankAt = [&](size_t p) -> int64_t {
            return p == n ? vl_rank::kTopRank : layout.ranks[p];
        };
        size_t runFirst = layout.node;
        while (runFirst > 0 && flags[runFirst - 1]) {
            --runFirst;
        }
        size_t runEnd = layout.node;
        while (runEnd < n && flags[runEnd]) {
            ++runEnd;
        }
        const int64_t room =
            rankAt(runEnd) - rankBefore(runFirst) - 1 - static_cast<int64_t>(runEnd - runFirst);
        // The planner keeps a margin of up to two ranks: with less room than that either
        // outcome may come.
        const int64_t wanted = layout.count;
        const auto hasRoom = [&](size_t p) { return rankAt(p) - rankBefore(p) - 1 >= wanted; };
        std::optional<size_t> nearest;
        for (size_t d = 1; d <= n && !nearest; ++d) {
            if (layout.node + d <= n && hasRoom(layout.node + d)) {
                nearest = layout.node + d;
            } else if (d <= layout.node && hasRoom(layout.node - d)) {
                nearest = layout.node - d;
            }
        }

        const VlRefVector::iterator before =
            layout.node < n ? vector->find(paths[layout.node]) : vector->end();
        std::vector<VlDatastoreObject*> changed;
        const auto [lower, upper] = vector->reserve(
            before, layout.count, changed,
            [&](const VlDatastoreObject& member) { return movable.count(&member); });
        const std::string trace = "layout " + std::to_string(i);

        for (VlDatastoreObject* member : changed) {
            ASSERT_TRUE(movable.count(member)) << trace << ": renumbered a fixed member";
        }
        std::vector<uint32_t> after;
        for (size_t j = 0; j < n; ++j) {
            after.push_back(vector->getKey(resultSet->getObject(paths[j])).rank);
            if (!flags[j]) {
                ASSERT_EQ(after[j], layout.ranks[j]) << trace << ": member " << j;
            }
        }
        for (size_t j = 1; j < n; ++j) {
            ASSERT_LT(after[j - 1], after[j]) << trace;
        }
        // Where the interval lies, as the members now stand.
        const auto placeOf = [&](uint32_t low, uint32_t high) {
            size_t p = 0;
            while (p < n && after[p] <= low) {
                ++p;
            }
            EXPECT_TRUE(p == n ? high == vl_rank::kTopRank : after[p] == high) << trace;
            return p;
        };
        const auto intervalAt = [&](size_t p) {
            return std::make_pair(static_cast<uint32_t>(rankBefore(p)),
                                  static_cast<uint32_t>(rankAt(p)));
        };
        const bool atNearest = nearest && std::make_pair(lower, upper) == intervalAt(*nearest);
        const bool placed = room >= wanted + 2 || (room >= wanted && !atNearest);
        if (placed) {
            ++atPlace;
            EXPECT_GE(vl_rank::freeRanks(lower, upper), wanted) << trace;
            EXPECT_EQ(placeOf(lower, upper), layout.node) << trace;
        } else if (nearest) {
            ++moved;
            EXPECT_TRUE(changed.empty()) << trace;
            EXPECT_TRUE(atNearest) << trace;
        }
        if (i == 0) {
            // The guest's photo goes after the owner's last one, which keeps her rank.
            EXPECT_EQ(std::make_pair(lower, upper), std::make_pair(2048u, vl_rank::kTopRank));
        }
    }
    // Both ways were taken many times.
    EXPECT_GT(atPlace, 100);
    EXPECT_GT(moved, 30);
}

// ---- Iterators ----

TEST_F(RefVectorTest, IteratorsSurviveChangesAndStopAtTheEnds) {
    layout({1024, 2048, 3072});
    files->open();
    auto it = at(1);
    files->erase(at(1), true);
    // The erased member's iterator stands on the next one.
    EXPECT_EQ(*it, resultSet->getObject(memberPath(2)));
    EXPECT_EQ(it.getPath(), memberPath(2));
    EXPECT_EQ(files->size(), 2u);

    auto first = files->begin();
    EXPECT_EQ((first--).getPath(), memberPath(0));  // post-decrement answers the old position
    EXPECT_EQ(first.getPath(), memberPath(0));      // and stays on the first member
    auto last = files->end();
    last--;
    EXPECT_EQ(last.getPath(), memberPath(2));
    auto end = files->end();
    end++;
    EXPECT_EQ(end, files->end());
    EXPECT_EQ(*end, nullptr);

    EXPECT_EQ(files->begin().compare(files->end()), -1);
    EXPECT_EQ(files->end().compare(files->begin()), 1);
    EXPECT_EQ(last.compare(files->begin()), 1);
    EXPECT_EQ(files->begin().compare(first), 0);
    // Another vector's positions never compare equal.
    auto other = VlRefVector::createBound(owner, u"other");
    EXPECT_EQ(other->end().compare(files->end()), -1);
}

TEST_F(RefVectorTest, MembersOfEqualRankStandInTheOrderOfTheirPathTexts) {
    // Arriving out of order, with texts whose order is not their numbers' order.
    for (int index : {2, 10, 1}) {
        add(makeObject(memberPath(index), {{u"/vl/5/a", u"files", 5}}));
    }
    add(makeObject(memberPath(3), {{u"/vl/5/a", u"files", 4}}));
    files->open();
    auto paths = [&] {
        std::vector<VlPath> out;
        for (auto it = files->begin(); it != files->end(); ++it) {
            out.push_back(it.getPath());
        }
        return out;
    };
    EXPECT_EQ(paths(),
              (std::vector<VlPath>{memberPath(3), memberPath(1), memberPath(10), memberPath(2)}));
    const auto ten = files->find(memberPath(10));
    EXPECT_EQ(ten.getKey().path, memberPath(10));
    EXPECT_EQ(ten.compare(files->find(memberPath(2))), -1);
    EXPECT_EQ(files->getKey(resultSet->getObject(memberPath(1))).path, memberPath(1));

    // No free rank between equal ranks: the insert renumbers and lands before m/10.
    add(makeObject(memberPath(4)));
    files->insert(resultSet->getObject(memberPath(4)), files->find(memberPath(10)), true);
    EXPECT_EQ(paths(), (std::vector<VlPath>{memberPath(3), memberPath(1), memberPath(4),
                                            memberPath(10), memberPath(2)}));
    const std::vector<uint32_t> renumbered = ranks();
    EXPECT_TRUE(std::is_sorted(renumbered.begin(), renumbered.end()));
    files->erase(files->find(memberPath(10)), true);
    EXPECT_EQ(paths(),
              (std::vector<VlPath>{memberPath(3), memberPath(1), memberPath(4), memberPath(2)}));
}

TEST_F(RefVectorTest, MovingAMemberToJustAfterItselfChangesNothing) {
    openQuery();
    layout({1024, 2048, 3072});
    files->open();
    settle();
    const int saves = volume.getCounts().saves;
    files->move(at(2), at(1), true);
    files->move(at(1), at(1), false);
    settle();
    EXPECT_EQ(volume.getCounts().saves, saves);
    EXPECT_EQ(ranks(), (std::vector<uint32_t>{1024, 2048, 3072}));

    // A real move saves only the moved member; inserting a member again moves it too.
    files->move(files->end(), at(0), true);
    EXPECT_EQ(volume.getCounts().saves, saves + 1);
    files->insert(resultSet->getObject(memberPath(0)), files->begin(), false);
    settle();
    EXPECT_EQ(volume.getCounts().saves, saves + 2);
    EXPECT_EQ(files->size(), 3u);
    EXPECT_EQ(files->begin().getPath(), memberPath(0));
}

// A member that goes to another vector leaves one and joins the other in one save of its own
// record, so the store never holds it in both or in neither; a move the store refuses (a full
// disk) leaves the mirror as the store holds it, and no later save of the member carries it.
TEST_F(RefVectorTest, ATransferIsOneSaveAndARefusedOneLeavesWhatTheStoreHolds) {
    const VlPath kB(u"/vl/5/b");
    openQuery();
    store(makeObject(kB));
    for (int i = 0; i < 2; ++i) {
        store(makeObject(memberPath(i), {{u"/vl/5/a", u"files", 1024u * (i + 1)}}));
    }
    settle();
    auto bFiles = VlRefVector::createBound(live(kB), u"files");
    files->open();
    bFiles->open();
    auto placeOf = [&](const VlDatastoreObject& object) {
        const VlRefVectorMembership* inA = object.findMembership(kA, u"files");
        const VlRefVectorMembership* inB = object.findMembership(kB, u"files");
        return std::string(inA != nullptr && !inA->isRemoved() ? "A" : "") +
               (inB != nullptr && !inB->isRemoved() ? "B" : "");
    };
    auto storedPlace = [&](const VlPath& path) {
        VlDatastoreObject object;
        object.takeRecord(stored(path));
        return placeOf(object);
    };

    const int saves = volume.getCounts().saves;
    EXPECT_EQ(files->transfer(at(0), *bFiles, bFiles->end(), true), 0);
    EXPECT_EQ(volume.getCounts().saves, saves + 1);
    EXPECT_EQ(storedPlace(memberPath(0)), "B");
    settle();
    EXPECT_EQ(files->size(), 1u);
    EXPECT_EQ(bFiles->begin().getPath(), memberPath(0));

    volume.setSaveStatus(7);
    EXPECT_EQ(files->transfer(at(0), *bFiles, bFiles->begin(), true), 7);
    volume.setSaveStatus(0);
    EXPECT_EQ(files->begin().getPath(), memberPath(1));
    EXPECT_EQ(bFiles->size(), 1u);
    EXPECT_EQ(placeOf(*live(memberPath(1))), "A");
    // Its next save (a new name) holds the place the store had.
    live(memberPath(1))->setDisplayName(u"renamed");
    ASSERT_EQ(VlResultSet::saveObject(&resultSet, *live(memberPath(1))), 0);
    EXPECT_EQ(storedPlace(memberPath(1)), "A");
    settle();
    EXPECT_EQ(files->size(), 1u);
    EXPECT_EQ(bFiles->size(), 1u);

    EXPECT_EQ(exceptionText([&] { files->transfer(at(0), *bFiles, files->end(), true); }),
              u"The iterator is invalid");
}

// ---- Errors ----

TEST_F(RefVectorTest, ObjectsOutsideTheResultSetAreLoggedAndIgnored) {
    layout({1024});
    files->open();
    LogCapture log(u"datastore.ref_vector", kLogError);
    auto stranger = makeObject(VlPath(u"/vl/5/stranger"));
    const VlRankedRef key = files->getKey(stranger.get());
    EXPECT_EQ(key.rank, 0u);
    EXPECT_TRUE(key.path.empty());
    EXPECT_TRUE(log.has(u"error", u"vl_ref_vector.cpp:" /* the source location leads the line */));
    EXPECT_TRUE(log.has(u"error", u"getKey called with object that is not in the result set"));
    EXPECT_EQ(files->find(stranger.get()), files->end());
    EXPECT_TRUE(log.has(u"error", u"find called with object that is not in the result set"));
    EXPECT_FALSE(files->contains(nullptr));
    files->insert(stranger.get(), files->end(), true);
    EXPECT_TRUE(log.has(u"error", u"insert called with object that is not in the result set"));
    files->erase(files->end(), true);
    EXPECT_TRUE(log.has(u"error", u"attempt to erase end"));
    EXPECT_EQ(files->size(), 1u);
    // A live object that is no member has no key either.
    EXPECT_TRUE(files->getKey(owner).path.empty());
}

TEST_F(RefVectorTest, AVectorWhoseOwnerNoResultSetHoldsThrows) {
    auto orphan = makeObject(VlPath(u"/vl/5/orphan"));
    auto vector = VlRefVector::createBound(orphan.get(), u"files");
    auto valid = files->end();
    std::vector<VlDatastoreObject*> changed;
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"open", [&] { vector->open(); }},
        {"size", [&] { vector->size(); }},
        {"contains", [&] { vector->contains(owner); }},
        {"find", [&] { vector->find(owner); }},
        {"find path", [&] { vector->find(kA); }},
        {"getKey", [&] { vector->getKey(owner); }},
        {"begin", [&] { vector->begin(); }},
        {"end", [&] { vector->end(); }},
        {"insert", [&] { vector->insert(owner, valid, true); }},
        {"append", [&] { vector->append(owner, false); }},
        {"erase", [&] { vector->erase(valid, true); }},
        {"move", [&] { vector->move(valid, valid, true); }},
        {"reserve", [&] { vector->reserve(valid, 1, changed); }},
    };
    for (const auto& [name, operation] : operations) {
        EXPECT_EQ(exceptionText(operation), u"ref vector is not bound to a result set") << name;
    }
    vector->close();
    EXPECT_FALSE(vector->isOpen());
    EXPECT_EQ(vector->getResultSetHandle(), nullptr);

    VlRefVector fresh;
    EXPECT_EQ(exceptionText([&] { fresh.size(); }), u"ref vector is unbound");
    EXPECT_FALSE(fresh.isOpen());
    auto noOwner = VlRefVector::createBound(nullptr, u"files");
    EXPECT_EQ(exceptionText([&] { noOwner->size(); }), u"ref vector owner object is invalid");
    auto noPath = VlRefVector::create(VlPath(), u"files", &resultSet);
    EXPECT_EQ(exceptionText([&] { noPath->size(); }), u"ref vector owner path is invalid");
    VlRefVector::iterator invalid;
    EXPECT_EQ(exceptionText([&] { *invalid; }), u"The iterator is invalid");
    EXPECT_EQ(exceptionText([&] { files->erase(invalid, true); }), u"The iterator is invalid");
}

TEST_F(RefVectorTest, ChangesNeedAnOpenedVectorButReadingDoesNot) {
    layout({1024, 2048});
    LogCapture log(u"datastore.ref_vector", kLogError);
    EXPECT_EQ(exceptionText([&] { files->append(owner, true); }), u"ref vector is not opened");
    EXPECT_TRUE(log.has(u"error", u"THROW: VlRefVectorException: ref vector is not opened"));
    EXPECT_EQ(exceptionText([&] { files->getKey(owner); }), u"ref vector is not opened");
    EXPECT_EQ(files->size(), 2u);
    EXPECT_EQ(files->begin().getPath(), memberPath(0));
    EXPECT_FALSE(files->isOpen());
    EXPECT_EQ(files->getResultSetHandle(), &resultSet);
    // Every handle of the same owner and name shares the vector and its opened mark.
    auto byPath = VlRefVector::create(kA, u"files", &resultSet);
    byPath->open();
    EXPECT_TRUE(files->isOpen());
    EXPECT_EQ(byPath->begin(), files->begin());
    files->close();
    EXPECT_FALSE(byPath->isOpen());
    // A handle whose result set went away is bound to none.
    VlResultSet::destroy(&resultSet);
    EXPECT_EQ(exceptionText([&] { byPath->size(); }), u"ref vector is not bound to a result set");
    EXPECT_FALSE(byPath->isOpen());
}

// ---- Model test ----

TEST_F(RefVectorTest, RandomChangesKeepTheOrderOfAModel) {
    constexpr int kObjects = 150;
    constexpr int kOperations = 10000;
    openQuery();
    store(makeObject(kA));
    for (int i = 0; i < kObjects; ++i) {
        store(makeObject(memberPath(i)));
    }
    pump();
    files->open();

    std::mt19937 rng(4242);
    auto pick = [&](size_t bound) { return static_cast<size_t>(rng() % bound); };
    std::vector<VlPath> model;
    auto before = [&](size_t position) {
        return position < model.size() ? files->find(model[position]) : files->end();
    };
    // The model of moving the member at `from` to just before `to` (nothing when it is there).
    auto moveInModel = [&](size_t from, size_t to) {
        if (to == from || to == from + 1) {
            return;
        }
        const VlPath path = model[from];
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(from));
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(to > from ? to - 1 : to), path);
    };
    auto check = [&](int step) {
        std::vector<VlPath> order;
        uint64_t previous = 0;
        for (auto it = files->begin(); it != files->end(); ++it) {
            const VlRankedRef key = it.getKey();
            ASSERT_GT(key.rank, previous) << "step " << step;
            previous = key.rank;
            order.push_back(it.getPath());
        }
        ASSERT_LT(previous, vl_rank::kTopRank) << "step " << step;
        ASSERT_EQ(order, model) << "step " << step;
        ASSERT_EQ(files->size(), model.size()) << "step " << step;
    };

    for (int step = 0; step < kOperations; ++step) {
        const bool synchronous = pick(2) == 0;
        const size_t what = pick(10);
        // Half the inserts and moves go to one crowded place, so ranks run out there.
        const size_t target =
            pick(2) == 0 ? std::min<size_t>(model.size(), 3) : pick(model.size() + 1);
        if (model.empty() || what < 4) {
            const VlPath path = memberPath(static_cast<int>(pick(kObjects)));
            auto listed = std::find(model.begin(), model.end(), path);
            if (what == 0) {
                files->append(resultSet->getObject(path), synchronous);
            } else {
                files->insert(resultSet->getObject(path), before(target), synchronous);
            }
            const size_t to = what == 0 ? model.size() : target;
            if (listed != model.end()) {
                moveInModel(static_cast<size_t>(listed - model.begin()), to);
            } else {
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(to), path);
            }
        } else if (what < 6) {
            const size_t position = pick(model.size());
            files->erase(files->find(model[position]), synchronous);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(position));
        } else {
            const size_t from = pick(model.size());
            files->move(before(target), files->find(model[from]), synchronous);
            moveInModel(from, target);
        }
        if (pick(3) == 0) {
            pump();  // echoes arrive between changes
        }
        check(step);
        if (HasFatalFailure()) {
            return;
        }
    }
    settle();
    check(kOperations);

    // Once the echoes are in, the stored memberships are the vector's keys.
    for (int i = 0; i < kObjects; ++i) {
        VlDatastoreObject stored;
        stored.takeRecord(this->stored(memberPath(i)));
        const VlRefVectorMembership* membership = stored.findMembership(kA, u"files");
        const VlRankedRef key = files->getKey(resultSet->getObject(memberPath(i)));
        if (std::find(model.begin(), model.end(), memberPath(i)) == model.end()) {
            EXPECT_EQ(membership, nullptr) << i;
            EXPECT_TRUE(key.path.empty()) << i;
        } else {
            ASSERT_NE(membership, nullptr) << i;
            EXPECT_EQ(membership->getRank(), key.rank) << i;
        }
    }
}
