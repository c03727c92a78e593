/*
 * Lets the user pick a folder, file naming, size and quality, then plans and starts the export of
 * an album or of the selected photos. The photos are collected once in the constructor, and the
 * control handlers write size and quality straight into the caller's ExportSettings. OnExport runs
 * ValidateInput, which brings the typed values into the members, and then StartExport, which plans
 * every photo before it creates a folder or starts a writer. The writers share one ExportBatch.
 */
#include "ui/export/c_export_dialog.h"

#include <cstdio>
#include <memory>

#include "datastore/file/vl_file_info.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_manager.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/format/vl_image.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "photo/exif/vl_exif_data.h"
#include "photo/image/vl_img.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/ui/dialog/data_exchange.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/win32_helpers.h"
#include "ui/export/c_folder_dialog.h"
#include "ui/export/export_batch.h"
#include "ui/export/vl_export_file_ref_listener.h"

using namespace ui;

namespace {

constexpr UINT kExportAlbumTitle = 225;
constexpr UINT kExportPhotosTitle = 226;
constexpr UINT kOriginalPrinting = 233;
constexpr UINT kOriginalUnedited = 234;
constexpr UINT kEnterBaseName = 785;
constexpr UINT kFolderNotCreated = 3003;
constexpr COLORREF kBackground = RGB(234, 239, 242);
// These keys name the stored versions of a photo's file; the same key is used to ask the source
// for a local copy and the record for its file information.
constexpr const char16_t* kOriginalKey = u"orig";
constexpr const char16_t* kDownsizedKey = u"jpg1600x1200";
constexpr uint32_t kDownloadPriority = 4;

VlLogger* exportDialogLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.export");
    return s_log;
}

// Text beyond 127 bytes is cut off by snprintf. Patterns with one %d simply ignore `b`.
std::u16string format(const char* pattern, int a, int b = 0) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b);
    return osUtf8ToWide(text);
}

// The output settings of one photo: its EXIF values, caption and rotation.
std::unique_ptr<VlImage> prepareExportImage(const CPhoto& photo, const VlImg& record) {
    auto image = std::make_unique<VlImage>();
    if (record.getExif() != nullptr) {
        // The image gets its own copy of the EXIF data, so the record keeps its own.
        image->setExif(std::make_unique<VlExifData>(*record.getExif()));
    }
    image->m_caption = photo.getCaption();
    image->m_rotation = static_cast<int16_t>(record.getRotation());
    return image;
}

}  // namespace

// `settings` must not be null and must outlive the dialog, because the handlers keep writing to
// it; a choice therefore stays there even if the user cancels. A null `source` selects the shared
// file cache. The photo list is a snapshot of bare pointers, so later selection changes do not
// alter what is exported.
CExportDialog::CExportDialog(ExportSettings* settings, bool wholeAlbum, CWnd* parent,
                             ExportFileSource* source)
    : CSkinnedDialog(IDD, parent),
      m_settings(settings),
      m_wholeAlbum(wholeAlbum),
      m_source(source != nullptr ? source : &ExportFileSource::fileCache()) {
    if (DsCache* cache = DsCache::instance(); cache != nullptr && cache->albumSet() != nullptr) {
        CAlbumSet* albums = cache->albumSet();
        if (wholeAlbum) {
            if (CAlbum* album = albums->getCurrentAlbum()) {
                for (int i = 0; i < album->getPhotoCount(); ++i) {
                    if (CPhoto* photo = album->getPhoto(i))
                        m_photos.push_back(photo);
                }
            }
        } else {
            for (int i = 0; i < albums->getSelectionCount(); ++i) {
                if (CPhoto* photo = albums->getSelectedPhoto(i))
                    m_photos.push_back(photo);
            }
        }
    }
    // Needs m_photos filled first, since the album name comes from the first photo.
    m_defaultFolder = exportDefaultFolder(albumFolderName());
    // A quality of -1 marks settings that hold no choice yet. Index 3 is the first of the two
    // original entries in m_sizes, so the quality controls start hidden.
    if (m_settings->quality == -1) {
        m_settings->quality = 7;
        m_settings->sizeIndex = 3;
    }
    const int count = static_cast<int>(m_photos.size());
    m_countText = format("Exporting %d Photo", count) + (count != 1 ? u"s" : u"");
    m_title = loadResWString(wholeAlbum ? kExportAlbumTitle : kExportPhotosTitle);
    // sizeIndex is a position in this list, so reordering it changes what stored settings mean.
    // Negative widths are markers rather than pixels: -1 and -2 tell the two original choices
    // apart, here and in the calls that receive the width.
    m_sizes = {{320, 240, u"Small"},
               {800, 600, u"Medium"},
               {1280, 960, u"Large"},
               {-1, -1, loadResWString(kOriginalPrinting)},
               {-2, -2, loadResWString(kOriginalUnedited)}};
}

const CRuntimeClass* CExportDialog::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CExportDialog", CSkinnedDialog::GetThisClass());
    return &c;
}

const CRuntimeClass* CExportDialog::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CExportDialog::GetThisMessageMap() {
    static const MessageMap map{
        CSkinnedDialog::GetThisMessageMap(),
        {ui::OnCommand(IDOK, &CExportDialog::OnExport),
         ui::OnCommand(kBrowse, &CExportDialog::OnBrowse),
         ui::OnNotify(NM_RELEASEDCAPTURE, kQualitySlider, &CExportDialog::OnQualityReleased),
         ui::OnControl(CBN_CLOSEUP, kSizeCombo, &CExportDialog::OnSizeChanged),
         // Arrow keys change a closed list's choice with no close-up: without this the export
         // would run at the size shown before.
         ui::OnControl(CBN_SELCHANGE, kSizeCombo, &CExportDialog::OnSizeChanged),
         ui::OnCommand(kCommonBase, &CExportDialog::OnCommonBase),
         ui::OnCommand(kOriginalNames, &CExportDialog::OnOriginalNames)}};
    return &map;
}

const MessageMap* CExportDialog::GetMessageMap() const {
    return GetThisMessageMap();
}

void CExportDialog::DoDataExchange(CDataExchange* dx) {
    CSkinnedDialog::DoDataExchange(dx);
    // The folder text is exchanged in both directions: UpdateData(TRUE) reads it back from the
    // control into m_folder. Any change to m_folder must therefore be followed by showFolder, or
    // the next validation would restore the old path.
    DDX_Text(dx, kFolder, m_folder);
    DDX_Text(dx, kBaseName, m_baseName);
    DDX_Control(dx, kFolder, m_folderText);
    DDX_Control(dx, IDOK, m_export);
    DDX_Control(dx, IDCANCEL, m_cancel);
    DDX_Control(dx, kBrowse, m_browse);
    DDX_Control(dx, kQualityText, m_qualityText);
    DDX_Control(dx, kQualitySlider, m_quality);
    DDX_Control(dx, kSizeCombo, m_size);
    DDX_Control(dx, kOriginalNames, m_originalNames);
    DDX_Control(dx, kCommonBase, m_commonBase);
    DDX_Control(dx, kBaseName, m_baseNameEdit);
    DDX_Control(dx, kSizeLabel, m_sizeLabel);
    DDX_Control(dx, kCountText, m_countStatic);
}

BOOL CExportDialog::OnInitDialog() {
    CSkinnedDialog::OnInitDialog();
    SetBkColor(kBackground);
    SetWindowText(m_title.c_str());
    UpdateData(FALSE);
    // Set after UpdateData(FALSE), so showFolder has to put the default into the control itself.
    m_folder = m_defaultFolder;
    showFolder();
    m_qualityText.SetBackgroundColor(kBackground);
    m_qualityText.m_textColour = RGB(0, 0, 0);
    m_quality.SetRange(0, 10);
    m_quality.SetPos(m_settings->quality);
    m_quality.SetPageSize(1);
    m_originalNames.SetCheck(BST_CHECKED);
    UpdateQualityText();
    FillSizeList();
    // SetCurSel sends no selection notification, so the handler is called directly to show or hide
    // the quality controls for the initial size.
    OnSizeChanged();
    for (CXColorStatic* text : {&m_countStatic, &m_sizeLabel}) {
        text->SetBackgroundColor(kBackground);
        text->m_textColour = RGB(0, 0, 0);
    }
    m_countStatic.SetWindowText(m_countText);
    return TRUE;
}

std::u16string CExportDialog::albumFolderName() const {
    if (m_photos.empty() || m_photos.front()->getAlbum() == nullptr)
        return u"";
    return m_photos.front()->getAlbum()->getDisplayName();
}

void CExportDialog::showFolder() {
    m_folderText.SetBackgroundColor(kBackground);
    m_folderText.m_textColour = RGB(0, 0, 0);
    m_folderText.SetWindowText(m_folder);
}

void CExportDialog::UpdateQualityText() {
    const int quality = m_settings->quality;
    // 0 to 2 reads Low, 3 to 7 Medium and 8 to 10 High, so the default 7 shows "Quality: 7
    // (Medium)".
    const char16_t* level = quality < 3 ? u"(Low)" : quality < 8 ? u"(Medium)" : u"(High)";
    m_qualityText.m_textColour = RGB(0, 0, 0);
    m_qualityText.SetWindowText(format("Quality: %d ", quality) + level);
}

// The row number doubles as the index into m_sizes, so the rows must keep that order and the list
// must not be sorted.
void CExportDialog::FillSizeList() {
    m_size.ResetContent();
    for (const Size& size : m_sizes) {
        std::u16string text = size.name;
        if (size.width >= 0)
            text += format(" (%d x %d pixels)", size.width, size.height);
        m_size.AddString(text.c_str());
    }
    m_size.SetCurSel(m_settings->sizeIndex);
}

void CExportDialog::OnSizeChanged() {
    const int selected = m_size.GetCurSel();
    // With no selection GetCurSel is negative, and the previous sizeIndex stays in force.
    if (selected >= 0 && selected < static_cast<int>(m_sizes.size())) {
        m_settings->sizeIndex = selected;
    }
    // Quality applies only when the photo is resized: index 2 (1280 x 960) shows the slider, index
    // 3 (-1) hides it.
    const int show = m_sizes[m_settings->sizeIndex].width < 0 ? SW_HIDE : SW_SHOW;
    m_quality.ShowWindow(show);
    m_qualityText.ShowWindow(show);
}

void CExportDialog::OnQualityReleased(NMHDR*, LRESULT* result) {
    m_settings->quality = m_quality.GetPos();
    UpdateQualityText();
    if (result != nullptr)
        *result = 0;
}

void CExportDialog::OnCommonBase() {
    m_baseNameEdit.EnableWindow(TRUE);
}

void CExportDialog::OnOriginalNames() {
    m_baseNameEdit.EnableWindow(FALSE);
}

void CExportDialog::OnBrowse() {
    CFolderDialog browser(u"Specify Export Directory", m_folder, this);
    if (browser.DoModal() != IDOK)
        return;
    m_folder = browser.GetFolderPath();
    // The trailing slash lets the album name be appended as a subfolder. Picking D:/Pics gives
    // D:/Pics/ for selected photos, and D:/Pics/ plus the cleaned album name for a whole album.
    if (m_folder.empty() || m_folder.back() != u'/')
        m_folder += u'/';
    if (m_wholeAlbum)
        m_folder += cleanPathComponent(albumFolderName(), u"Album");
    showFolder();
}

// Must run before StartExport, which reads the m_folder and m_baseName that UpdateData(TRUE)
// refreshes here. The base name matters only when the common-base choice is checked; a name made
// only of spaces is refused, but an accepted name keeps its spaces.
bool CExportDialog::ValidateInput() {
    if (!UpdateData(TRUE))
        return false;
    if (m_commonBase.GetCheck() == BST_CHECKED) {
        std::u16string withoutSpaces;
        for (char16_t c : m_baseName) {
            if (c != u' ')
                withoutSpaces.push_back(c);
        }
        if (withoutSpaces.empty()) {
            ui::MessageBox(m_hWnd, loadResWString(kEnterBaseName).c_str(),
                           loadResWString(res_id::kWarningCaption).c_str(),
                           MB_OK | MB_ICONEXCLAMATION);
            return false;
        }
    }
    return true;
}

void CExportDialog::OnExport() {
    // When either step returns false the dialog stays open with its choices, so the user can
    // change them and try again.
    if (ValidateInput() && StartExport())
        OnCancel();
}

// Works in two passes. The first plans all photos and may refuse without having touched the disk;
// the second hands each plan to a writer. True means the dialog may close, which includes the case
// where nothing was left to write.
bool CExportDialog::StartExport() {
    const Size& size = m_sizes[m_settings->sizeIndex];
    const bool original = size.width == -1 || size.width == -2;

    struct Planned {
        VlPath path;
        const VlPhoto* record;
        std::u16string key;
        std::unique_ptr<VlImage> image;
        std::u16string output;
    };
    std::vector<Planned> planned;
    // Numbers and planned names count only once the export really starts.
    ExportNaming naming;
    naming.folder = m_folder;
    naming.commonBase = m_commonBase.GetCheck() == BST_CHECKED;
    naming.baseName = m_baseName;
    naming.counter = m_naming.counter;
    int toDownload = 0;
    int originalMissing = 0;

    for (CPhoto* photo : m_photos) {
        const VlPhoto* record = photo->getStoredPhoto();
        // A photo without a stored record has nothing to export and is skipped.
        if (record == nullptr)
            continue;
        const VlPath path = photo->getReference().path;
        std::u16string key = kOriginalKey;
        if (!m_source->isLocal(path, key)) {
            if (!original) {
                key = kDownsizedKey;
            } else {
                const VlFileInfo* info = record->getFileInfo(kOriginalKey);
                if (info == nullptr || !info->isFileDataSynced()) {
                    ++originalMissing;
                    key = kDownsizedKey;
                }
            }
            // The original is already known not to be local here, so only the downsized key needs
            // a second lookup.
            if (key == kOriginalKey || !m_source->isLocal(path, key)) {
                ++toDownload;
                const VlFileInfo* info = record->getFileInfo(key);
                if (info == nullptr || !info->isPresentOnServer()) {
                    VL_LOG(
                        exportDialogLog(), 8,
                        u"Can't export because " << path.getText() << u" is not present on server");
                    ui::MessageBox(m_hWnd,
                                   u"One or more of these photos have not yet been uploaded at the "
                                   u"requested size.  You may be able to export them at a smaller "
                                   u"size.",
                                   m_title.c_str(), MB_OK | MB_ICONEXCLAMATION);
                    // One photo that cannot be fetched stops the whole export, and no writer has
                    // been started yet.
                    return false;
                }
            }
        }
        auto image = prepareExportImage(*photo, *record);
        // Maps the slider's 0 to 10 onto 20 to 100: 0 gives 20, 7 gives 76 and 10 gives 100.
        // Original exports leave the image's quality untouched.
        if (!original)
            image->m_quality = m_settings->quality * 8 + 20;
        const std::u16string albumName =
            photo->getAlbum() != nullptr ? photo->getAlbum()->getDisplayName() : u"";
        std::u16string output = buildExportPath(naming, record->getImportFileName(), albumName,
                                                IsExportCopyAsIs(*record, size.width));
        // No output path means no plan entry, so the batch will not count this photo.
        if (output.empty())
            continue;
        planned.push_back({path, record, key, std::move(image), std::move(output)});
    }

    // The user is asked only if something must be downloaded or a downsized version stands in for
    // an original; a fully local export starts without a question.
    if (toDownload >= 1 || (original && originalMissing >= 1)) {
        const std::u16string notice = BuildExportNotice(toDownload, original, originalMissing,
                                                        static_cast<int32_t>(m_photos.size()));
        if (ui::MessageBox(m_hWnd, notice.c_str(), m_title.c_str(),
                           MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
            return false;
        }
    }

    // Comes after the confirmation so that cancelling leaves no new folder behind. Zero is
    // success.
    if (makeExportFolder(m_folder) != 0) {
        const std::u16string text = loadResWString(kFolderNotCreated) + u"\n" + m_folder;
        ui::MessageBox(m_hWnd, text.c_str(), m_title.c_str(), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    m_naming.counter = naming.counter;

    // Without writers nothing would ever complete a batch, so the folder is shown directly.
    if (planned.empty()) {
        ExportBatch::showFolder(m_hWnd, m_folder, m_title);
        return true;
    }
    // The folder is shown once every photo is written; a photo that was not is told instead,
    // by name, and then nothing looks done that is not.
    auto batch = std::make_shared<ExportBatch>(m_folder, m_title, planned.size());
    DsCache* cache = DsCache::instance();
    VlTaskGroup* statusGroup = cache != nullptr ? cache->uiGroup() : nullptr;
    for (Planned& p : planned) {
        auto writer = std::make_unique<VlExportFileRefListener>(
            p.path, *p.record, p.key, std::move(p.image), p.output, m_source->session(), size.width,
            size.height, statusGroup);
        // The batch was created with planned.size(), so each planned entry must start exactly one
        // writer that carries it. It is set before start, which takes ownership of the writer.
        writer->setBatch(batch);
        VlExportFileRefListener::start(std::move(writer), kDownloadPriority, *m_source);
    }
    return true;
}
