// COptionsGeneralPage: the options sheet's General page (template 1054): start at log-in,
// backing up originals, new albums public (hidden) and the file-cache size, whose slider runs
// from 250 MB to the free space of the user data folder (at most 20000 MB).
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/shell/vl_disk_space.h"
#include "platform/ui/controls/c_slider_ctrl.h"
#include "ui/skin/c_skinned_property_sheet.h"

class OptionsMainView;

class COptionsGeneralPage : public CSkinnedPropertyPage {
  public:
    static constexpr ui::UINT IDD = 1054;

    static constexpr int kAutoStart = 1238;
    static constexpr int kBackupOriginals = 1222;
    static constexpr int kNewAlbumsPublic = 1057;
    static constexpr int kCacheSlider = 1049;
    static constexpr int kCacheText = 1050;
    static constexpr int kCacheFolder = 1084;
    static constexpr int kChangeFolder = 1082;

    // The slider stands this many megabytes above the stored limit.
    static constexpr int kSliderOffset = 40;
    static constexpr int kMinCacheMb = 250;
    static constexpr int kMaxCacheMb = 20000;
    // The slider's end when the free space cannot be read.
    static constexpr int kUnknownFreeMb = 5000;

    COptionsGeneralPage();

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    ui::BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* dx) override;
    ui::BOOL OnApply() override;

    void setMainView(OptionsMainView* view) { m_view = view; }
    // The free-space query (tests hand in their own).
    void setFreeSpaceQuery(vl_os::StatvfsFunction query) { m_statvfs = query; }

    void OnBackupOriginals();
    ui::LRESULT OnHScroll(ui::WPARAM wParam, ui::LPARAM lParam);

    int m_cacheSize = 10;
    std::u16string m_cacheText = u"10";
    std::u16string m_cacheFolder;
    ui::CSliderCtrl m_slider;

  private:
    // M: the megabytes free for the user on the user data folder's file system, capped.
    int maxCacheMb() const;
    void showCacheText(int megabytes);

    OptionsMainView* m_view = nullptr;
    vl_os::StatvfsFunction m_statvfs = ::statvfs;
};
