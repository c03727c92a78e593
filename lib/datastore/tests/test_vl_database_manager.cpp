// VlDatabaseManager: the database a `database` element describes, its settings, and the
// element's errors.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datastore/bdb/vl_bdb_database.h"
#include "datastore/db/vl_database_manager.h"
#include "datastore/db/vl_mem_database.h"
#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/text/vl_text_encoding.h"

namespace {

using Attributes = std::vector<std::pair<std::u16string, std::u16string>>;

// Builds a `database` element in memory, with no file to parse. Attributes are added in the order
// given, and each entry of `indexes` becomes one `index` child.
std::unique_ptr<VlConfigElement> element(const Attributes& attributes,
                                         const std::vector<Attributes>& indexes = {}) {
    auto database = std::make_unique<VlConfigElement>(u"database", nullptr, u"test", 1, 1);
    for (const auto& [name, value] : attributes) {
        database->addAttribute(name, value);
    }
    for (const Attributes& index : indexes) {
        // The child is given a plain pointer to its parent, which then takes ownership of the
        // child. Returning the unique_ptr moves only the pointer, so the parent's address stays
        // valid.
        auto child = std::make_unique<VlConfigElement>(u"index", database.get(), u"test", 2, 1);
        for (const auto& [name, value] : index) {
            child->addAttribute(name, value);
        }
        database->appendChild(std::move(child));
    }
    return database;
}

// The text of the configuration error creating the element raises ("" for none); the pointer
// keeps what it held before unless a database was made.
std::u16string createError(const VlConfigElement& e, std::unique_ptr<VlDatabase>& database) {
    try {
        VlDatabaseManager::instance().createDatabase(e, database);
        // Reached only when nothing was thrown. Errors other than configuration errors are not
        // caught here and fail the calling test.
        return u"";
    } catch (const VlConfigException& error) {
        return error.getMessage();
    }
}

}  // namespace

TEST(VlDatabaseManager, TypesAndElementErrors) {
    struct Case {
        Attributes attributes;
        std::vector<Attributes> indexes;
        const char16_t* error;  // "" when the database is made
        bool made;              // whether the pointer holds a new database afterwards
    };
    // Must outlive the table below, since its rows keep only the pointer from c_str().
    const std::u16string missingPath = u"Required attribute not found: path";
    // The rows fall into two groups. An unsupported or unknown type, or a missing type or path,
    // fails before a database exists; a bad index, mode, number or boolean fails while the
    // settings are read, when the pointer already holds the new database. Type names are
    // case-sensitive, so "berkeleydb" is unknown. The logsize 4294967296 is one more than an
    // unsigned 32-bit number can hold.
    const Case cases[] = {
        {{{u"type", u"MySQL"}}, {}, u"Unsupported Database Implementation", false},
        {{{u"type", u"Sqlite"}}, {}, missingPath.c_str(), false},
        {{{u"type", u"Sqlite"}, {u"path", u"/tmp/x"}},
         {},
         u"Unsupported Database Implementation",
         false},
        {{{u"type", u"CeDb"}, {u"path", u"/tmp/x"}},
         {},
         u"Unsupported Database Implementation",
         false},
        {{{u"type", u"Oracle"}, {u"path", u"/tmp/x"}}, {}, u"Bad database type", false},
        {{{u"type", u"berkeleydb"}, {u"path", u"/tmp/x"}}, {}, u"Bad database type", false},
        {{{u"type", u"BerkeleyDb"}}, {}, missingPath.c_str(), false},
        {{}, {}, u"Required attribute not found: type", false},
        {{{u"type", u"MemDb"}}, {}, u"", true},
        {{{u"type", u"BerkeleyDb"}, {u"path", u"/tmp/x"}},
         {{{u"name", u"i"}, {u"type", u"x"}}},
         u"Bad database index type",
         true},
        {{{u"type", u"BerkeleyDb"}, {u"path", u"/tmp/x"}, {u"mode", u"Server"}},
         {},
         u"Bad database mode",
         true},
        {{{u"type", u"BerkeleyDb"}, {u"path", u"/tmp/x"}, {u"logsize", u"12x"}},
         {},
         u"Invalid logsize value 12x\n",
         true},
        {{{u"type", u"BerkeleyDb"}, {u"path", u"/tmp/x"}, {u"logsize", u"x"}},
         {},
         u"Invalid logsize value x\n",
         true},
        {{{u"type", u"BerkeleyDb"}, {u"path", u"/tmp/x"}, {u"logsize", u"4294967296"}},
         {},
         u"Invalid logsize value 4294967296\n",
         true},
        {{{u"type", u"BerkeleyDb"}, {u"path", u"/tmp/x"}, {u"private", u"yes"}},
         {},
         u"Boolean value required: private=\"yes\"",
         true},
    };
    for (const Case& c : cases) {
        // Each row starts with a database already in the pointer, which makes it visible whether a
        // failed creation left it alone or replaced it.
        auto before = std::make_unique<VlMemDatabase>();
        // Kept only to compare addresses. Once a new database takes its place the old one is
        // destroyed, so this pointer must not be followed.
        VlDatabase* previous = before.get();
        std::unique_ptr<VlDatabase> database = std::move(before);
        const auto e = element(c.attributes, c.indexes);
        const std::u16string error = createError(*e, database);
        // The first attribute of a row is its type, which names the row in a failure. The row
        // without attributes has no first element to read, hence the check.
        const std::string label = c.attributes.empty() ? "" : wideToOsUtf8(c.attributes[0].second);
        // The element's own errors carry the element's position before the text; the
        // manager's are the text alone.
        const std::u16string expected = c.error;
        // The first word of the expected text decides how to compare. Only the ending is checked
        // for the element's errors, because the position in front of "): " is not part of the
        // table.
        const bool elementForm = expected.starts_with(u"Required") ||
                                 expected.starts_with(u"Invalid") ||
                                 expected.starts_with(u"Boolean");
        if (elementForm) {
            EXPECT_TRUE(error.ends_with(u"): " + expected)) << wideToOsUtf8(error);
        } else {
            EXPECT_EQ(error, expected) << label;
        }
        // On failure too the caller must be left with a database, either the earlier one or the
        // half-configured new one.
        ASSERT_NE(database, nullptr);
        EXPECT_EQ(database.get() != previous, c.made) << label;
    }
}

TEST(VlDatabaseManager, SettingsFromTheElement) {
    std::unique_ptr<VlDatabase> database;
    // Defaults; an empty attribute counts as absent.
    auto plain = element({{u"type", u"BerkeleyDb"},
                          {u"path", u"/tmp/store.vol"},
                          {u"name", u""},
                          {u"logsize", u""},
                          {u"pagesize", u"0"}});
    VlDatabaseManager::instance().createDatabase(*plain, database);
    // The cast checks the kind and gives access to the store's path and name. The result points
    // into `database` and is dead after the next createDatabase call.
    auto* bdb = dynamic_cast<VlBdbDatabase*>(database.get());
    ASSERT_NE(bdb, nullptr);
    EXPECT_EQ(bdb->getEnvPath(), "/tmp/store.vol");
    // The empty name attribute gives the same default as leaving the name out, which the unnamed
    // element further down confirms.
    EXPECT_EQ(bdb->getName(), "default_db.bdb");
    const VlDatabase::Settings& defaults = bdb->settings();
    EXPECT_FALSE(defaults.verify);
    EXPECT_TRUE(defaults.indexes.empty());
    EXPECT_FALSE(defaults.join);
    EXPECT_TRUE(defaults.enableIndices);
    EXPECT_TRUE(defaults.enableLocks);
    EXPECT_TRUE(defaults.isPrivate);
    EXPECT_TRUE(defaults.logAutoremove);  // a store's log is bounded unless asked otherwise
    EXPECT_TRUE(defaults.txnWriteNoSync);
    EXPECT_FALSE(defaults.logInMemory);
    // An empty logsize gives 0 and raises no error, whereas "x" is refused as an invalid number.
    EXPECT_EQ(defaults.logSize, 0u);
    EXPECT_EQ(defaults.locks, 0u);
    EXPECT_EQ(defaults.cacheSize, 0u);
    EXPECT_EQ(defaults.pageSize, 0u);  // the store opens it with 1024-byte pages
    EXPECT_EQ(defaults.mode, VlDatabase::kModeDefault);

    // Every boolean here is the opposite of its default, so a setting that is not read from the
    // element shows up. The logsize has a leading space, which is accepted, while trailing text as
    // in "12x" is not. The cachesize is larger than 32 bits can hold and must arrive whole.
    auto full = element({{u"type", u"BerkeleyDb"},
                         {u"path", u"/tmp/store.vol"},
                         {u"name", u"thumbs.bdb"},
                         {u"verify", u"true"},
                         {u"join", u"true"},
                         {u"enable_indices", u"false"},
                         {u"enable_locks", u"false"},
                         {u"private", u"false"},
                         {u"log_autoremove", u"false"},
                         {u"txn_write_no_sync", u"false"},
                         {u"log_in_memory", u"true"},
                         {u"logsize", u" 65536"},
                         {u"locks", u"5000"},
                         {u"cachesize", u"6442450944"},
                         {u"pagesize", u"4096"},
                         {u"mode", u"mobile"}},
                        {{{u"name", u"first"}, {u"type", u"changeid"}},
                         {{u"name", u"types"}, {u"type", u"object_type"}},
                         {{u"name", u"second"}, {u"type", u"changeid"}}});
    VlDatabaseManager::instance().createDatabase(*full, database);
    // Has to be fetched again: the database behind the earlier `bdb` and `defaults` was replaced
    // by the call above.
    bdb = dynamic_cast<VlBdbDatabase*>(database.get());
    ASSERT_NE(bdb, nullptr);
    EXPECT_EQ(bdb->getName(), "thumbs.bdb");
    const VlDatabase::Settings& s = bdb->settings();
    EXPECT_TRUE(s.verify);
    // The indexes are keyed by kind, so a store has at most one of each. Of the two "changeid"
    // entries the later one wins: "second" replaces "first", and three elements leave two
    // settings.
    EXPECT_EQ(s.indexes,
              (std::map<int32_t, std::u16string>{{VlDatabase::kChangeIdIndex, u"second"},
                                                 {VlDatabase::kUserTypeIndex, u"types"}}));
    EXPECT_TRUE(s.join);
    EXPECT_FALSE(s.enableIndices);
    EXPECT_FALSE(s.enableLocks);
    EXPECT_FALSE(s.isPrivate);
    EXPECT_FALSE(s.logAutoremove);
    EXPECT_FALSE(s.txnWriteNoSync);
    EXPECT_TRUE(s.logInMemory);
    EXPECT_EQ(s.logSize, 65536u);
    EXPECT_EQ(s.locks, 5000u);
    EXPECT_EQ(s.cacheSize, 6442450944u);
    EXPECT_EQ(s.pageSize, 4096u);
    EXPECT_EQ(s.mode, VlDatabase::kModeMobile);

    // The pointer still holds the database named "thumbs.bdb" at this point. The new one must get
    // the default name and take nothing over from the one it replaces.
    auto unnamed = element({{u"type", u"BerkeleyDb"}, {u"path", u"/tmp/store.vol"}});
    VlDatabaseManager::instance().createDatabase(*unnamed, database);
    EXPECT_EQ(dynamic_cast<VlBdbDatabase&>(*database).getName(), "default_db.bdb");

    // The in-memory kind needs no path and reads the same settings.
    auto memory = element({{u"type", u"MemDb"}, {u"mode", u"test"}});
    VlDatabaseManager::instance().createDatabase(*memory, database);
    ASSERT_NE(dynamic_cast<VlMemDatabase*>(database.get()), nullptr);
    // Read through the base class, which holds the settings for both kinds of database.
    EXPECT_EQ(database->settings().mode, VlDatabase::kModeTest);
}
