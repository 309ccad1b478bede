// The main dialog as data: every field of its extended dialog template and of its five controls,
// its dynamic-layout record, the application icon set and the manifest facts. The one description
// that the headless backend builds its windows from and that the Qt window and the Windows resource
// script are checked against. Units are dialog units unless a name says otherwise.
#pragma once

#include "platform/ui_types.h"
#include "platform/wide.h"
#include "resources/resource_ids.h"

#include <array>
#include <span>

namespace resources {

// A resource name: an ordinal when ordinal != 0, otherwise the text (empty text: none).
struct ResourceName
{
    WORD ordinal = 0;
    WStringView text{};
};

// A control's window class. Predefined classes are stored by atom in a template; name is the
// class name either way.
struct ControlClass
{
    WORD atom = 0;
    WStringView name{};
};
inline constexpr ControlClass kButtonClass{0x0080, WSTR("Button")};
inline constexpr ControlClass kStaticClass{0x0082, WSTR("Static")};
inline constexpr ControlClass kListViewClass{0, WSTR("SysListView32")};

struct ControlTemplate
{
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    SHORT x = 0;
    SHORT y = 0;
    SHORT cx = 0;
    SHORT cy = 0;
    int id = 0;
    ControlClass windowClass{};
    WStringView text{};
    WORD extraBytes = 0; // creation data
};

struct DialogFont
{
    WORD pointSize = 0;
    WORD weight = 0;
    BYTE italic = 0;
    BYTE charset = 0;
    WStringView typeface{};
};

struct DialogTemplate
{
    int id = 0;
    WORD language = 0;
    WORD dlgVer = 1;         // extended template
    WORD signature = 0xFFFF; // extended template
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    SHORT x = 0;
    SHORT y = 0;
    SHORT cx = 0;
    SHORT cy = 0;
    ResourceName menu{};
    ResourceName windowClass{};
    WStringView title{};
    DialogFont font{};
    std::span<const ControlTemplate> controls{}; // creation order, which is also the tab order
};

inline constexpr WORD kLanguageEnglishUnitedStates = 1033;
inline constexpr BYTE kDefaultCharset = 1;

inline constexpr std::array<ControlTemplate, 5> kMainDialogControls{{
    {.style = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT,
     .x = 15,
     .y = 15,
     .cx = 365,
     .cy = 8,
     .id = IDC_STATIC,
     .windowClass = kStaticClass,
     .text = WSTR("The following apps have active sound:")},
    {.style = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL |
              LVS_SHOWSELALWAYS | LVS_ALIGNLEFT | LVS_NOSORTHEADER,
     .x = 15,
     .y = 30,
     .cx = 370,
     .cy = 190,
     .id = IDC_PROCESS_LIST,
     .windowClass = kListViewClass,
     .text = WSTR("")},
    {.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
     .x = 225,
     .y = 225,
     .cx = 50,
     .cy = 14,
     .id = IDC_RESTORE,
     .windowClass = kButtonClass,
     .text = WSTR("Restore")},
    {.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     .x = 280,
     .y = 225,
     .cx = 50,
     .cy = 14,
     .id = IDC_RESTORE_ALL,
     .windowClass = kButtonClass,
     .text = WSTR("Restore All")},
    {.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     .x = 335,
     .y = 225,
     .cx = 50,
     .cy = 14,
     .id = IDCANCEL,
     .windowClass = kButtonClass,
     .text = WSTR("Close")},
}};

inline constexpr DialogTemplate kMainDialog{
    .id = IDD_MAIN_DIALOG,
    .language = kLanguageEnglishUnitedStates,
    .exStyle = WS_EX_APPWINDOW,
    .style = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_SETFONT | DS_FIXEDSYS,
    .x = 0,
    .y = 0,
    .cx = 400,
    .cy = 250,
    .title = WSTR("Veltrane"),
    .font = {.pointSize = 8,
             .weight = 0,
             .italic = 0,
             .charset = kDefaultCharset,
             .typeface = WSTR("MS Shell Dlg")},
    .controls = kMainDialogControls,
};

// The dynamic-layout resource (type "AFX_DIALOG_LAYOUT", named like the template): layout version 0
// and no entries, so resizing the frame moves and sizes no control.
inline constexpr WStringView kDynamicLayoutType = WSTR("AFX_DIALOG_LAYOUT");
inline constexpr std::array<WORD, 1> kMainDialogDynamicLayout{0};

struct IconImage
{
    WORD resourceId = 0;
    BYTE width = 0;
    BYTE height = 0;
    WORD bitsPerPixel = 0;
};

struct IconGroup
{
    int id = 0;
    WORD language = 0;
    std::span<const IconImage> images{};
};

inline constexpr std::array<IconImage, 3> kAppIconImages{{
    {.resourceId = 1, .width = 48, .height = 48, .bitsPerPixel = 8},
    {.resourceId = 2, .width = 32, .height = 32, .bitsPerPixel = 8},
    {.resourceId = 3, .width = 24, .height = 24, .bitsPerPixel = 8},
}};
inline constexpr IconGroup kAppIcon{
    .id = IDI_APP_ICON, .language = kLanguageEnglishUnitedStates, .images = kAppIconImages};

struct SupportedOs
{
    const char* name = nullptr;
    const char* id = nullptr; // the compatibility GUID, as the manifest writes it
};

struct ManifestFacts
{
    int resourceId = 0;
    const char* executionLevel = nullptr;
    bool uiAccess = false;
    bool dpiAware = false;
    std::span<const SupportedOs> supportedOs{};
};

inline constexpr std::array<SupportedOs, 5> kSupportedOs{{
    {"Windows Vista", "{e2011457-1546-43c5-a5fe-008deee3d3f0}"},
    {"Windows 7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"},
    {"Windows 8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"},
    {"Windows 8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"},
    {"Windows 10", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"},
}};
inline constexpr ManifestFacts kManifest{.resourceId = 1,
                                         .executionLevel = "asInvoker",
                                         .uiAccess = false,
                                         .dpiAware = true,
                                         .supportedOs = kSupportedOs};

// The version-information resource; the version numbers are the project's, given by the build.
struct VersionFacts
{
    int resourceId = 0;
    const char* productName = nullptr;
    const char* fileDescription = nullptr;
    const char* internalName = nullptr;
    const char* originalFilename = nullptr;
    WORD language = 0;
    WORD codePage = 0; // of the string table: 1200, UTF-16
};
inline constexpr VersionFacts kVersionInfo{.resourceId = 1,
                                           .productName = "Veltrane",
                                           .fileDescription = "Veltrane",
                                           .internalName = "Veltrane",
                                           .originalFilename = "Veltrane.exe",
                                           .language = kLanguageEnglishUnitedStates,
                                           .codePage = 1200};

// The template with that id, or null.
constexpr const DialogTemplate* FindDialogTemplate(int id)
{
    return id == kMainDialog.id ? &kMainDialog : nullptr;
}

// The group icon with that id, or null.
constexpr const IconGroup* FindIconGroup(int id)
{
    return id == kAppIcon.id ? &kAppIcon : nullptr;
}

} // namespace resources
