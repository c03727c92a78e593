#include "datastore/file/vl_file_info.h"

#include <sys/stat.h>

#include "datastore/object/vl_map_field.h"
#include "framework/base/vl_exception.h"
#include "framework/fs/vl_file_name.h"
#include "framework/log/vl_log.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/value/vl_value.h"

using vl_record::kFlagLocal;
using vl_record::kKeepFlags;
using X = VlRecordExchangeT;

VL_REGISTER_OBJECT(VlFileInfo, VlObject);

namespace {

VlLogger* infoLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.file.info");
    return s_log;
}

constexpr const char* kSourceFilePath = "SourceFilePath";
constexpr const char* kCopyDestinations = "CopyDestinations";
constexpr const char* kLocalPath = "LocalPath";

}  // namespace

VlFileInfo::~VlFileInfo() = default;

void VlFileInfo::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    X::exchangeWithDefault("cb_local", m_cbLocal, kNoSize, kFlagLocal, ex);
    X::exchange("cb_total", m_cbTotal, ex);
    exchangeLocalPath(ex);
    X::exchange("PresentOnServer", m_bPresentOnServer, ex);
    X::exchange("FileDataSynced", m_bFileDataSynced, ex);
    X::exchange("FileDataTemporary", m_bFileDataTemporary, ex);
    X::exchange("FileDataSyncTime", m_fileDataSyncTime, ex);
    X::exchangeString("Extension", m_strExtension, ex);
    X::exchangeWithDefault("UploadPriority", m_iUploadPriority, 0, kFlagLocal, ex);
    X::exchangeWithDefault("CacheName", m_strCacheName, kCacheNone, kFlagLocal, ex);
    X::exchangeOptionalBool("HaveLocalCopy", m_bHaveLocalCopy, false, kFlagLocal, ex);
    X::exchangeOptionalBool("DownloadRequested", m_bDownloadRequested, false, kFlagLocal, ex);
    exchangeSourceFilePath(ex);
    exchangeCopyDestinations(ex);
}

void VlFileInfo::exchangeLocalPath(VlRecordExchange& ex) {
    if (ex.isLoading()) {
        if (X::readPath(*ex.record, kLocalPath, m_localPath) != X::kRead) {
            m_localPath.clear();
        }
        return;
    }
    VlRecordField field = ex.record->getField(kLocalPath);
    if (field.isValid() || !m_localPath.empty()) {
        ex.record->getOrCreateField(kLocalPath).setPath(m_localPath, kFlagLocal);
    }
}

void VlFileInfo::exchangeSourceFilePath(VlRecordExchange& ex) {
    if (ex.isLoading()) {
        m_sourceFilePath.reset();
        VlPath path;
        if (X::readPath(*ex.record, kSourceFilePath, path) == X::kRead) {
            m_sourceFilePath = path;
        }
        return;
    }
    VlRecordField field = ex.record->getField(kSourceFilePath);
    if (m_sourceFilePath) {
        ex.record->getOrCreateField(kSourceFilePath).setPath(*m_sourceFilePath, kKeepFlags);
    } else if (field.isValid()) {
        field.setValue(VlValue(), kKeepFlags);
    }
}

void VlFileInfo::exchangeCopyDestinations(VlRecordExchange& ex) {
    if (ex.isLoading()) {
        vl_map_field::readMapField(
            *ex.record, kCopyDestinations, m_copyDestinations,
            [](const VlRecordField& field, bool& pending) { return field.getBool(pending); });
        return;
    }
    vl_map_field::writeMapField(
        *ex.record, kCopyDestinations, m_copyDestinations,
        [](VlRecordField& field, bool pending) { field.setBool(pending, kKeepFlags); }, false);
}

void VlFileInfo::initFromFile(const VlPath& path, bool synced) {
    VL_LOG(infoLog(), kLogDebug2, u"linkToFile: " << path.getText());
    if (!VlFileName::exists(path.getText())) {
        VL_LOG_AT(infoLog(), kLogError,
                  u"initFromFile: file does not exist at path " << path.getText());
        VL_THROW(infoLog(), VlIoException(u"VlFileInfo::initFromFile failed"));
    }
    struct ::stat info {};
    VlFileName::stat(throwOnErrorSentinel, info, path.getText());
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) >= kNoSize) {
        // The sizes are 32-bit fields; a larger file cannot be described faithfully.
        VL_LOG_AT(infoLog(), kLogError, u"initFromFile: file too large at path " << path.getText());
        VL_THROW(infoLog(), VlIoException(u"VlFileInfo::initFromFile failed"));
    }
    m_strExtension = path.getExtension();
    m_cbLocal = m_cbTotal = static_cast<uint32_t>(info.st_size);
    m_localPath = path;
    m_bHaveLocalCopy = true;
    m_bFileDataSynced = synced;
}
