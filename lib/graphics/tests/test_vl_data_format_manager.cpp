/*
 * Checks how a load or store is routed: the format manager picks a handler by the path's
 * extension, and the protocol manager then supplies a reader or writer by the locator's protocol
 * name. The fixture registers a "count" protocol whose readers and writers refuse to open, so its
 * counters tell how far a call got. Both managers are singletons that outlive a test, so TearDown
 * resets them after each one.
 */
#include "graphics/format/vl_data_format_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/format/vl_bmp_format.h"
#include "graphics/format/vl_data_protocol_manager.h"
#include "graphics/format/vl_image.h"

namespace {

// A protocol "count:" whose readers and writers count their making and never open.
struct Counts {
    int readers = 0;
    int writers = 0;
    int removes = 0;
};

// Refuses to open, so a load that gets this far ends in kFormatIoFailed and never reaches the
// decoding.
class ClosedReader : public VlDataProtocolReader {
  public:
    bool open() override { return false; }
    void close() override {}
    int32_t read(VlBufChunk&, int32_t) override { return 0; }
    bool readAll(VlBufChunk&) override { return false; }
};

class ClosedWriter : public VlDataProtocolWriter {
  public:
    bool open() override { return false; }
    bool close() override { return false; }
    bool write(const VlBufChunk&) override { return false; }
};

class CountingProtocol : public VlDataProtocolHandler {
  public:
    explicit CountingProtocol(Counts& counts) : VlDataProtocolHandler(u"count"), m_counts(counts) {}
    std::unique_ptr<VlDataProtocolReader> newReader(const VlDataLocator&) override {
        ++m_counts.readers;
        return std::make_unique<ClosedReader>();
    }
    std::unique_ptr<VlDataProtocolWriter> newWriter(const VlDataLocator&) override {
        ++m_counts.writers;
        return std::make_unique<ClosedWriter>();
    }
    void remove(const VlDataLocator&) override { ++m_counts.removes; }

  private:
    // Held by reference because the handler itself is handed over to the manager; the Counts
    // object must therefore outlive the registration.
    Counts& m_counts;
};

// The BMP format under another name and extensions, to see which handler an extension reaches.
class RenamedBmpFormat : public VlDataFormatHandler {
  public:
    // BMP in capitals against lower-case test paths shows that the case of a registered extension
    // does not matter either.
    RenamedBmpFormat() : VlDataFormatHandler(u"bmp2", {u"BMP", u"png"}) {}
    bool accepts(const VlDataLocator&, const VlImage&) const override { return true; }
    // Loaders and savers come from the wrapped BMP handler, so a lookup is told apart by the name.
    std::unique_ptr<VlDataFormatLoader> newLoader() const override { return m_bmp.newLoader(); }
    std::unique_ptr<VlDataFormatSaver> newSaver() const override { return m_bmp.newSaver(); }

  private:
    VlBMPFormatHandler m_bmp;
};

class FormatDispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Registered anew for each test, since gtest builds a fresh fixture, and with it fresh
        // counts, per test.
        VlDataProtocolManager::instance().registerHandler(
            std::make_unique<CountingProtocol>(m_counts));
    }
    void TearDown() override {
        // The registered protocol refers to this fixture's m_counts, so the manager must not keep
        // it past the test.
        VlDataProtocolManager::instance().resetForTesting();
        VlDataFormatManager::instance().resetForTesting();
    }

    static std::u16string handlerName(const std::u16string& path) {
        const VlDataFormatHandler* handler =
            VlDataFormatManager::instance().findHandler({u"file", path});
        // A null handler means that no format claims the extension; "(none)" lets that case stand
        // in the same table as real names.
        return handler ? handler->name() : u"(none)";
    }

    Counts m_counts;
};

TEST_F(FormatDispatchTest, TheExtensionChoosesTheFormatWithoutRegardToCase) {
    // The extension is the text after the last dot of the last path component: /a.jpg/c has none
    // although its folder has one, and /p/a.jpg.bmp is bmp.
    const struct {
        std::u16string path;
        std::u16string handler;
    } cases[] = {
        {u"/p/a.jpg", u"jpg"},   {u"/p/a.JPG", u"jpg"},     {u"/p/a.Jpeg", u"jpg"},
        {u"/p/a.jp2", u"jp2"},   {u"/p/a.jp2000", u"jp2"},  {u"/p/a.JP2000", u"jp2"},
        {u"/p/a.bmp", u"bmp"},   {u"/p/a.BmP", u"bmp"},     {u"/p/a.png", u"(none)"},
        {u"/p/a", u"(none)"},    {u"/a.b/c", u"(none)"},    {u"/a.jpg/c", u"(none)"},
        {u"/a.x/c.jpg", u"jpg"}, {u"/p/a.jpg.bmp", u"bmp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wideToOsUtf8(handlerName(c.path)), wideToOsUtf8(c.handler))
            << wideToOsUtf8(c.path);
    }
}

TEST_F(FormatDispatchTest, NoFormatMeansStatus2WithoutReaderOrWriter) {
    VlBitmap bitmap;
    bitmap.allocate(-1, kBitmapFormat24, 2, 2);
    for (const std::u16string path : {u"/p/a.png", u"/p/a", u"/a.b/c"}) {
        VlImage image;
        EXPECT_EQ(VlDataFormatManager::instance().load({u"count", path}, image, &bitmap, nullptr),
                  kFormatUnsupported);
        EXPECT_EQ(VlDataFormatManager::instance().store({u"count", path}, image, bitmap),
                  kFormatUnsupported);
    }
    // The format is settled first: without a handler for the extension, the protocol is not asked
    // to make anything.
    EXPECT_EQ(m_counts.readers, 0);
    EXPECT_EQ(m_counts.writers, 0);

    // With a format, the protocol is asked (and its closed reader and writer give 3).
    VlImage image;
    EXPECT_EQ(VlDataFormatManager::instance().load({u"count", u"/a.bmp"}, image, &bitmap, nullptr),
              kFormatIoFailed);
    EXPECT_EQ(VlDataFormatManager::instance().store({u"count", u"/a.bmp"}, image, bitmap),
              kFormatIoFailed);
    // One each: neither call tried again after the failed open.
    EXPECT_EQ(m_counts.readers, 1);
    EXPECT_EQ(m_counts.writers, 1);
}

TEST_F(FormatDispatchTest, AHandlerRegisteredLaterTakesTheExtensionOver) {
    // The new handler wins bmp from the built-in one and adds png, while jpeg, which it does not
    // list, still goes to jpg.
    VlDataFormatManager::instance().registerHandler(std::make_unique<RenamedBmpFormat>());
    EXPECT_EQ(wideToOsUtf8(handlerName(u"/p/a.bmp")), "bmp2");
    EXPECT_EQ(wideToOsUtf8(handlerName(u"/p/a.Png")), "bmp2");
    EXPECT_EQ(wideToOsUtf8(handlerName(u"/p/a.jpeg")), "jpg");
}

TEST_F(FormatDispatchTest, AnUnknownProtocolGetsNoReaderWriterOrRemoval) {
    VlDataProtocolManager& protocols = VlDataProtocolManager::instance();
    const VlDataLocator unknown(u"ftp", u"/a.bmp");
    EXPECT_EQ(protocols.handlerFor(unknown), nullptr);
    EXPECT_EQ(protocols.openReader(unknown), nullptr);
    EXPECT_EQ(protocols.openWriter(unknown), nullptr);
    // There is no handler to pass the removal to, so the call must simply return; the lookup after
    // it shows that none was created on the way.
    protocols.remove(unknown);
    EXPECT_EQ(protocols.handlerFor(unknown), nullptr);
    EXPECT_EQ(wideToOsUtf8(protocols.handlerFor({u"file", u"/a.bmp"})->name()), "file");
    // Protocol names are exact text.
    EXPECT_EQ(protocols.handlerFor({u"FILE", u"/a.bmp"}), nullptr);

    VlBitmap bitmap;
    bitmap.allocate(-1, kBitmapFormat24, 2, 2);
    VlImage image;
    // The bmp extension does have a handler, so the failure comes from the protocol and is
    // kFormatIoFailed, not kFormatUnsupported.
    EXPECT_EQ(VlDataFormatManager::instance().load(unknown, image, &bitmap, nullptr),
              kFormatIoFailed);
    EXPECT_EQ(VlDataFormatManager::instance().store(unknown, image, bitmap), kFormatIoFailed);
    // Still the width given to allocate: the failed load has not replaced the caller's bitmap.
    EXPECT_EQ(bitmap.width(), 2);

    protocols.remove({u"count", u"/a.bmp"});
    EXPECT_EQ(m_counts.removes, 1);
}

}  // namespace
