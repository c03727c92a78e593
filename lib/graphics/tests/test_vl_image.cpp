/*
 * Checks how locators split their text, how a new image starts, and how image loading turns loader
 * results into status codes, log lines or a null image. The load tests replace a real format with
 * a scripted one: the fixture registers a handler with the format manager, the handler makes
 * loaders, and each loader run takes its answer from the script and notes the flags it saw.
 * Handler, loaders and fixture share that one script, so a test sets the answers before it loads
 * and reads the flags afterwards.
 */
#include "graphics/format/vl_image.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/format/vl_data_format_manager.h"
#include "graphics/format/vl_data_protocol.h"

namespace {

using vl_test::CaptureAppender;

TEST(DataLocator, TextFormAndExtension) {
    // The extension is whatever follows the last dot of the whole path, even across a slash:
    // "/a.b/c" gives "b/c". Only the first colon splits off the protocol, so "db:/vl/1/p:2.jpg"
    // keeps its second colon in the path.
    const struct {
        std::u16string text;
        std::u16string protocol;
        std::u16string path;
        std::u16string extension;
    } cases[] = {
        {u"file:/photos/a.JPG", u"file", u"/photos/a.JPG", u"JPG"},
        {u"file:/a.b/c", u"file", u"/a.b/c", u"b/c"},
        {u"file:/a/b.tar.gz", u"file", u"/a/b.tar.gz", u"gz"},
        {u"file:/a/b", u"file", u"/a/b", u""},
        {u"file:/a/b.", u"file", u"/a/b.", u""},
        {u"db:/vl/1/p:2.jpg", u"db", u"/vl/1/p:2.jpg", u"jpg"},
        {u"no colon.bmp", u"", u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wideToOsUtf8(c.text));
        const VlDataLocator locator = VlDataLocator::fromText(c.text);
        EXPECT_EQ(locator.m_strProtocol, c.protocol);
        EXPECT_EQ(locator.m_strPath, c.path);
        EXPECT_EQ(locator.getExtension(), c.extension);
        // Text without a colon parses to an empty locator, which cannot give the text back, so
        // that case skips the round trip.
        if (!c.protocol.empty()) {
            EXPECT_EQ(locator.toText(), c.text);
        }
    }
}

TEST(Image, StartsEmptyWithTheEncodersDefaultQuality) {
    VlImage image;
    EXPECT_EQ(image.m_rect, VlRect());
    EXPECT_EQ(image.m_locator, VlDataLocator());
    EXPECT_EQ(image.m_quality, -1);
    EXPECT_EQ(image.m_dataSize, 0);
    EXPECT_FALSE(image.m_exifOnly || image.m_extractExif || image.m_hasSignature);
    EXPECT_FALSE(image.m_editSignature.has_value());
    // A second signature replaces the first; the two are not joined.
    image.setEditSignature(u"a");
    image.setEditSignature(u"b");
    EXPECT_EQ(image.m_editSignature, u"b");
}

// A format whose loader answers from a script: each call notes the image's read flags and
// answers the next status, or throws the next code when it is negative.
struct ScriptedLoads {
    // Needs one entry for each expected run, in call order.
    std::vector<int32_t> answers;
    std::vector<std::pair<bool, bool>> flagsSeen;  // (m_exifOnly, m_extractExif)
};

class ScriptedLoader : public VlDataFormatLoader {
  public:
    explicit ScriptedLoader(ScriptedLoads& script) : m_script(script) {}
    int32_t run(VlDataProtocolReader&, VlImage& image, VlBitmap*, const VlImageRegion*) override {
        m_script.flagsSeen.emplace_back(image.m_exifOnly, image.m_extractExif);
        // The flags were noted just above, so the size is already this call's number: the first
        // run reads answers[0]. A run beyond the script throws std::out_of_range from at().
        const int32_t answer = m_script.answers.at(m_script.flagsSeen.size() - 1);
        if (answer < 0) {
            throw VlGraphicsException(u"refused", -answer);
        }
        if (answer == kFormatOk) {
            // The corners are inclusive, so this stands for a picture of 64 x 48. It is set only
            // on success.
            image.m_rect = VlRect(0, 0, 63, 47);
        }
        return answer;
    }

  private:
    ScriptedLoads& m_script;
};

class ScriptedFormat : public VlDataFormatHandler {
  public:
    explicit ScriptedFormat(ScriptedLoads& script)
        : VlDataFormatHandler(u"scripted", {u"scr"}), m_script(script) {}
    bool accepts(const VlDataLocator&, const VlImage&) const override { return true; }
    std::unique_ptr<VlDataFormatLoader> newLoader() const override {
        return std::make_unique<ScriptedLoader>(m_script);
    }
    std::unique_ptr<VlDataFormatSaver> newSaver() const override { return nullptr; }

  private:
    // A reference, so answers that a test assigns after registration still reach the loaders.
    ScriptedLoads& m_script;
};

class ImageLoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VlDataFormatManager::instance().registerHandler(std::make_unique<ScriptedFormat>(m_script));
        m_logger = VlLogManager::instance().getLogger(u"graphics.vlimage");
        auto capture = std::make_unique<CaptureAppender>();
        // The logger takes ownership in the next step, so this pointer is good only until TearDown
        // removes the appenders.
        m_lines = capture.get();
        m_logger->addAppender(std::move(capture));
        m_logger->setLevel(kLogDebug2);
        m_logger->setTimeFormat(VlLogTimeFormat::kNone);
        m_logger->setIncludeName(VlTriState::kFalse);
        m_logger->setIncludeLevel(VlTriState::kFalse);
    }
    void TearDown() override {
        m_logger->removeAppenders();
        // The registered handler refers to m_script, which dies with the fixture, so the manager
        // is reset while the script still exists.
        VlDataFormatManager::instance().resetForTesting();
    }

    ScriptedLoads m_script;
    VlLogger* m_logger = nullptr;
    CaptureAppender* m_lines = nullptr;
};

TEST_F(ImageLoadTest, AGraphicsExceptionBecomesItsCodeAndIsLogged) {
    m_script.answers = {-kGraphicsRefused, kFormatOk};
    const VlDataLocator locator(u"file", u"/photos/a b.scr");
    VlImage image;
    EXPECT_EQ(loadImageFromLocator(locator, nullptr, nullptr, image), kGraphicsRefused);
    EXPECT_EQ(m_lines->lines(), std::vector<std::u16string>{
                                    u"[Could not load image with locator file:/photos/a b.scr]\n"});
    // Success logs nothing.
    EXPECT_EQ(loadImageFromLocator(locator, nullptr, nullptr, image), kFormatOk);
    EXPECT_EQ(m_lines->lines().size(), 1u);
    // Below level 8 a failure is not logged.
    m_logger->setLevel(kLogDebug1);
    VlImage other;
    // Both scripted answers are used up, so this load has to be turned down without running the
    // loader.
    EXPECT_EQ(loadImageFromLocator({u"file", u"/a.png"}, nullptr, nullptr, other),
              kFormatUnsupported);
    EXPECT_EQ(m_lines->lines().size(), 1u);
}

TEST_F(ImageLoadTest, ReadImageInfoTriesTheHeadThenTheWholeFile) {
    const struct {
        std::vector<int32_t> answers;
        size_t attempts;
        bool found;
    } cases[] = {
        {{kFormatOk}, 1, true},
        {{kFormatUnsupported, kFormatOk}, 2, true},
        {{-kGraphicsRefused, kFormatOk}, 2, true},
        {{kFormatIoFailed, -kGraphicsRefused}, 2, false},
    };
    for (const auto& c : cases) {
        // Assigning in place also empties flagsSeen, which restarts the answers at index 0 for
        // each case.
        m_script = ScriptedLoads{c.answers, {}};
        const std::unique_ptr<VlImage> image = readImageInfo({u"file", u"/x.scr"});
        // Stops the test on a wrong count, since the checks below index flagsSeen directly.
        ASSERT_EQ(m_script.flagsSeen.size(), c.attempts);
        EXPECT_EQ(m_script.flagsSeen[0], std::make_pair(true, false));
        if (c.attempts == 2) {
            // The second attempt has to clear m_exifOnly. It follows a thrown refusal as well as a
            // failing status, and if it throws too, the result is null and no exception gets out.
            EXPECT_EQ(m_script.flagsSeen[1], std::make_pair(false, false));
        }
        ASSERT_EQ(image != nullptr, c.found);
        if (image) {
            EXPECT_EQ(image->m_rect, VlRect(0, 0, 63, 47));
        }
    }
}

}  // namespace
