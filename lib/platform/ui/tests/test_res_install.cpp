/*
 * Checks that the resource tables compiled into the program can be used without an install call in
 * the test, for one string and one bitmap.
 */
#include <gtest/gtest.h>

#include "platform/ui/gdi/object_table.h"
#include "platform/ui/res/resource_module.h"

using namespace ui;

namespace {

TEST(UiResourcesInstalled, CompiledTablesAreTheProgramResourcesFromTheStart) {
    std::u16string text;
    EXPECT_TRUE(LoadString(res::ProgramModule(), 1, text));
    EXPECT_EQ(text, u"Installed at start-up");
    HBITMAP bitmap = LoadBitmap(res::CurrentResourceHandle(), 2);
    EXPECT_NE(bitmap, nullptr);
    DeleteObject(bitmap);
}

}  // namespace
