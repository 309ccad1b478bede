// The main dialog's template, icon set and manifest, checked against the numbers the dialog is
// laid out with.
#include "resources/main_dialog_template.h"

#include <gtest/gtest.h>

namespace {

using resources::kMainDialog;

// The ids are compared with literals, so renumbering one in the header fails here even if the
// template follows the change.
TEST(ResourceIds, HaveTheirFixedValues)
{
    EXPECT_EQ(IDD_MAIN_DIALOG, 102);
    EXPECT_EQ(IDC_PROCESS_LIST, 1000);
    EXPECT_EQ(IDC_RESTORE, 1001);
    EXPECT_EQ(IDC_RESTORE_ALL, 1002);
    EXPECT_EQ(IDCANCEL, 2);
    EXPECT_EQ(IDI_APP_ICON, 128);
    EXPECT_EQ(IDC_STATIC, -1);
}

TEST(MainDialogTemplate, FrameFields)
{
    EXPECT_EQ(kMainDialog.id, 102);
    EXPECT_EQ(kMainDialog.language, 1033);
    // Version 1 with signature 0xFFFF is what marks the extended form of a Win32 dialog template.
    EXPECT_EQ(kMainDialog.dlgVer, 1);
    EXPECT_EQ(kMainDialog.signature, 0xFFFF);
    EXPECT_EQ(kMainDialog.helpId, 0u);
    EXPECT_EQ(kMainDialog.style, 0x90CC0048u);
    EXPECT_EQ(kMainDialog.exStyle, 0x00040000u);
    EXPECT_EQ(kMainDialog.x, 0);
    EXPECT_EQ(kMainDialog.y, 0);
    EXPECT_EQ(kMainDialog.cx, 400);
    EXPECT_EQ(kMainDialog.cy, 250);
    // A menu or window class can be given by ordinal or by text, so both have to be empty to show
    // that the template names neither.
    EXPECT_EQ(kMainDialog.menu.ordinal, 0);
    EXPECT_TRUE(kMainDialog.menu.text.empty());
    EXPECT_EQ(kMainDialog.windowClass.ordinal, 0);
    EXPECT_TRUE(kMainDialog.windowClass.text.empty());
    EXPECT_EQ(kMainDialog.title, WSTR("Veltrane"));
    EXPECT_EQ(kMainDialog.font.typeface, WSTR("MS Shell Dlg"));
    EXPECT_EQ(kMainDialog.font.pointSize, 8);
    EXPECT_EQ(kMainDialog.font.weight, 0);
    EXPECT_EQ(kMainDialog.font.italic, 0);
    EXPECT_EQ(kMainDialog.font.charset, 1);
}

// One row of the expected table. The rows are filled by position, so a reordered member here would
// shift the values in each of them.
struct ControlCase
{
    int id;
    WStringView className;
    // Buttons and statics have a predefined class atom, while the list view is known only by its
    // class name and has 0 here.
    WORD classAtom;
    WStringView text;
    DWORD style;
    // Dialog units, not pixels. The list ends at 15 + 370 = 385, as does the Close button at 335 +
    // 50, which leaves 15 of the 400 units as the right margin. The list's bottom is 30 + 190 =
    // 220, 5 units above the buttons.
    SHORT x, y, cx, cy;
};

TEST(MainDialogTemplate, FiveControlsInTabOrder)
{
    // The order of the rows matters: a dialog creates its controls in template order, and that
    // order is also the tab order.
    const ControlCase expected[] = {
        {-1, WSTR("Static"), 0x0082, WSTR("The following apps have active sound:"), 0x50020000u, 15, 15, 365,
         8},
        {1000, WSTR("SysListView32"), 0, WSTR(""), 0x5081880Du, 15, 30, 370, 190},
        {1001, WSTR("Button"), 0x0080, WSTR("Restore"), 0x50010001u, 225, 225, 50, 14},
        {1002, WSTR("Button"), 0x0080, WSTR("Restore All"), 0x50010000u, 280, 225, 50, 14},
        {2, WSTR("Button"), 0x0080, WSTR("Close"), 0x50010000u, 335, 225, 50, 14},
    };
    // An assertion that stops the test, because the loop below indexes controls by the expected
    // count.
    ASSERT_EQ(kMainDialog.controls.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(testing::Message() << "control #" << i + 1);
        const auto& control = kMainDialog.controls[i];
        const auto& want = expected[i];
        EXPECT_EQ(control.id, want.id);
        EXPECT_EQ(control.windowClass.name, want.className);
        EXPECT_EQ(control.windowClass.atom, want.classAtom);
        EXPECT_EQ(control.text, want.text);
        EXPECT_EQ(control.style, want.style);
        // The checks against constants hold for all five controls, so the table has no columns for
        // them.
        EXPECT_EQ(control.exStyle, 0u);
        EXPECT_EQ(control.helpId, 0u);
        EXPECT_EQ(control.extraBytes, 0);
        EXPECT_EQ(control.x, want.x);
        EXPECT_EQ(control.y, want.y);
        EXPECT_EQ(control.cx, want.cx);
        EXPECT_EQ(control.cy, want.cy);
    }
}

TEST(MainDialogTemplate, DynamicLayoutIsASingleZeroWord)
{
    EXPECT_EQ(resources::kDynamicLayoutType, WSTR("AFX_DIALOG_LAYOUT"));
    // The size has to be settled before element 0 is read.
    ASSERT_EQ(resources::kMainDialogDynamicLayout.size(), 1u);
    EXPECT_EQ(resources::kMainDialogDynamicLayout[0], 0);
}

TEST(AppIcon, ThreeImagesAtEightBitsPerPixel)
{
    EXPECT_EQ(resources::kAppIcon.id, 128);
    EXPECT_EQ(resources::kAppIcon.language, 1033);
    // Each row gives resource id, width, height and bits per pixel, and the images must come in
    // this order, largest first.
    const resources::IconImage expected[] = {{1, 48, 48, 8}, {2, 32, 32, 8}, {3, 24, 24, 8}};
    ASSERT_EQ(resources::kAppIcon.images.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(testing::Message() << "image " << i);
        EXPECT_EQ(resources::kAppIcon.images[i].resourceId, expected[i].resourceId);
        EXPECT_EQ(resources::kAppIcon.images[i].width, expected[i].width);
        EXPECT_EQ(resources::kAppIcon.images[i].height, expected[i].height);
        EXPECT_EQ(resources::kAppIcon.images[i].bitsPerPixel, expected[i].bitsPerPixel);
    }
}

TEST(Manifest, AsInvokerDpiAwareOnFiveWindowsVersions)
{
    const auto& manifest = resources::kManifest;
    EXPECT_EQ(manifest.resourceId, 1);
    // The manifest's strings are C strings, so the STREQ form compares their characters where
    // EXPECT_EQ would compare pointers.
    EXPECT_STREQ(manifest.executionLevel, "asInvoker");
    EXPECT_FALSE(manifest.uiAccess);
    EXPECT_TRUE(manifest.dpiAware);
    // Compared by position, so the same ids in another order would fail as well.
    const char* expected[] = {
        "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"};
    ASSERT_EQ(manifest.supportedOs.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_STREQ(manifest.supportedOs[i].id, expected[i]);
}

TEST(ResourceLookup, FindsOnlyTheResourcesThatExist)
{
    // The addresses are compared: a lookup must return the one shared object, not an equal copy.
    // The ids 103 and 129 lie just past the existing ones and must give null.
    EXPECT_EQ(resources::FindDialogTemplate(IDD_MAIN_DIALOG), &kMainDialog);
    EXPECT_EQ(resources::FindDialogTemplate(103), nullptr);
    EXPECT_EQ(resources::FindIconGroup(IDI_APP_ICON), &resources::kAppIcon);
    EXPECT_EQ(resources::FindIconGroup(129), nullptr);
}

} // namespace
