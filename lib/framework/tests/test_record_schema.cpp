// Record schemas from the `record_schemas` configuration element: what registers and the exact
// codes and texts of every rejection.
#include <gtest/gtest.h>

#include <string>

#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/config/vl_config_manager.h"
#include "framework/config/vl_config_reader.h"
#include "framework/record/vl_record_schema_manager.h"
#include "framework/text/vl_text_encoding.h"

namespace {

// Checks how the record schema manager turns configuration XML into schemas, and which exception
// it raises for input it refuses. The manager is a singleton, so state would leak from one test to
// the next if SetUp did not reset it. Tests of accepted input call configure and then inspect the
// registry through findSchema. The rejection table goes through outcome, which calls configure and
// flattens either kind of exception into one comparable line. The last test needs no configuration
// and works on field schemas directly.
class RecordSchemaTest : public ::testing::Test {
  protected:
    void SetUp() override { VlRecordSchemaManager::instance().resetForTesting(); }

    // Configures the manager from `body` placed inside the document's top element.
    void configure(const std::string& body) {
        // The element tree is local and gone when configure returns, so later checks read only
        // what the manager itself keeps.
        VlConfigElement root(u"root", nullptr, u"test", 0, 0);
        VlConfigReader(VlConfigManager::instance())
            .readDocument(root, "<vl_conf>" + body + "</vl_conf>", u"test");
        VlRecordSchemaManager::instance().Configure(root);
    }

    // "<type> <code> <message>" of what configure throws, or "ok".
    std::string outcome(const std::string& body) {
        try {
            configure(body);
        } catch (const VlRecordSchemaException& e) {
            return "schema " + std::to_string(e.getCode()) + " " + wideToOsUtf8(e.getMessage());
        } catch (const VlConfigElementException& e) {
            // "Invalid config element: <name> (<source>: line <l>, column <c>): <text>"; the
            // column is the parser's business.
            const std::string message = wideToOsUtf8(e.getMessage());
            const size_t open = message.find(" (");
            return "element " + message.substr(0, open) + message.substr(message.find("): ") + 1);
        }
        return "ok";
    }
};

std::string schema(const std::string& type, const std::string& content) {
    return "<record_schema type=\"" + type + "\">" + content + "</record_schema>";
}

TEST_F(RecordSchemaTest, AbsentElementLeavesTheRegistryEmpty) {
    // This half has to come first: no reset separates the two, and once an element has been read
    // isConfigured would be true.
    configure("<other/>");
    EXPECT_FALSE(VlRecordSchemaManager::instance().isConfigured());
    EXPECT_EQ(VlRecordSchemaManager::instance().schemaCount(), 0u);

    // An empty element still counts as configuration and brings in one schema that nobody
    // declared.
    configure("<record_schemas/>");
    EXPECT_TRUE(VlRecordSchemaManager::instance().isConfigured());
    EXPECT_EQ(VlRecordSchemaManager::instance().schemaCount(), 1u);
    const VlRecordSchema* implicit =
        VlRecordSchemaManager::instance().findSchema(u"VlDatastoreObject");
    ASSERT_NE(implicit, nullptr);
    EXPECT_TRUE(implicit->hasShredded);
}

TEST_F(RecordSchemaTest, FieldsAndIndexesAreRead) {
    // The dotted type is found again under its first name alone, VlAlbum. Its map field names
    // VlEntry before that schema appears, so a reference may point forward within the element.
    configure("<record_schemas>" +
              schema("VlAlbum.VlCollectionObject.VlDatastoreObject",
                     "<field name=\"n\" type=\"uint\" shred=\"true\" default=\"12\"/>"
                     "<field name=\"t\" type=\"string\" default=\"12x\"/>"
                     "<field name=\"m\" type=\"map\" realtype=\"VlEntry\"/>"
                     "<index name=\"byN\" any_map=\"true\"><field name=\"n\"/></index>") +
              schema("VlEntry", "<field name=\"b\" type=\"bool\" default=\"true\"/>") +
              "</record_schemas>");
    const VlRecordSchema* album = VlRecordSchemaManager::instance().findSchema(u"VlAlbum");
    ASSERT_NE(album, nullptr);
    EXPECT_TRUE(album->hasShredded);
    EXPECT_EQ(album->fields.at(u"n").kind, 2);
    EXPECT_EQ(album->fields.at(u"n").getDefault(), u"12");
    EXPECT_EQ(album->fields.at(u"t").getDefault(), u"12x");  // strings are taken as they stand
    EXPECT_TRUE(album->fields.at(u"m").isMap);
    EXPECT_EQ(album->fields.at(u"m").getSubtype().getText(), u"VlEntry");
    const VlIndexSchema& index = album->indexes.at(u"byN");
    EXPECT_EQ(index.fields, (std::vector<std::u16string>{u"n"}));
    // No attribute above asks for this flag; an index read from configuration gets it by itself.
    EXPECT_TRUE(index.user);
    EXPECT_TRUE(index.anyMap);
    EXPECT_THROW(album->fields.at(u"n").getSubtype(), VlRecordSchemaException);
}

TEST_F(RecordSchemaTest, RejectionsCarryTheirCodesAndTexts) {
    struct Case {
        std::string body;
        std::string outcome;
    };
    const std::string dsEntry = schema("E.VlDatastoreObject", "");
    // Several cases differ from an accepted one by a single detail. A default of -5 passes for int
    // and fails for uint, "True" fails where "true" passed in the test above, and an index over an
    // unshredded field is refused unless it is marked special.
    const Case cases[] = {
        {schema("A", "<field name=\"m\" type=\"map\" realtype=\"B\"/>"),
         "schema 6 schema map entry references an undefined type: A.m"},
        {dsEntry + schema("A", "<field name=\"m\" type=\"map\" realtype=\"E\"/>"),
         "schema 6 schema map entry references an object that is not a subrecord: A.m"},
        {schema("A", "<field name=\"n\" type=\"uint\" default=\"12x\"/>"),
         "element Invalid config element: field: default value of field is an invalid format: 12x"},
        {schema("A", "<field name=\"n\" type=\"int\" default=\"-5\"/>"), "ok"},
        {schema("A", "<field name=\"n\" type=\"uint\" default=\"-5\"/>"),
         "element Invalid config element: field: default value of field is an invalid format: -5"},
        {schema("A", "<field name=\"n\" type=\"bool\" default=\"True\"/>"),
         "element Invalid config element: field: default value of field is an invalid format: "
         "True"},
        {schema("A", "<field name=\"n\" type=\"float\"/>"),
         "element Invalid config element: field: Unknown type 'float'"},
        {schema("A",
                "<field name=\"n\" type=\"int\"/><index name=\"i\"><field name=\"n\"/></index>"),
         "schema 2 index entry references an unshredded field: n"},
        {schema("A", "<index name=\"i\"><field name=\"q\"/></index>"),
         "schema 2 index entry references an undefined field: q"},
        {schema("A",
                "<field name=\"n\" type=\"int\"/>"
                "<index name=\"i\" special=\"true\"><field name=\"n\"/></index>"),
         "ok"},
    };
    for (const Case& c : cases) {
        // The cases reuse the type name A within one test, so SetUp's single reset is not enough
        // to start each from an empty registry.
        VlRecordSchemaManager::instance().resetForTesting();
        EXPECT_EQ(outcome("<record_schemas>" + c.body + "</record_schemas>"), c.outcome) << c.body;
    }
}

TEST_F(RecordSchemaTest, SubtypeAndDefaultGuards) {
    VlFieldSchema scalar;
    scalar.kind = 1;
    VlFieldSchema record;
    record.kind = VlFieldSchema::kRecordKind;
    try {
        scalar.setSubtype(u"X");
        // Reached only when setSubtype did not throw. The failure is not fatal, so the setDefault
        // half below still runs.
        ADD_FAILURE();
    } catch (const VlRecordSchemaException& e) {
        EXPECT_EQ(e.getCode(), 5);
        EXPECT_EQ(e.getMessage(), u"only subrecord fields can have a subtype");
    }
    try {
        record.setDefault(u"1");
        ADD_FAILURE();
    } catch (const VlRecordSchemaException& e) {
        EXPECT_EQ(e.getCode(), 5);
        EXPECT_EQ(e.getMessage(), u"subrecord fields can't have default values");
    }
}

}  // namespace
