/*
 * Splits a path's text into bucket and unique part and checks each in turn. parse matches the
 * manager's prefix, extractInt32 reads the bucket and isUniqueChar vets the rest; the first broken
 * rule leaves through rejected with the fields filled so far. The short queries at the end each
 * run a full parse and pick one field, so each can log a rejection of its own.
 */
#include "datastore/dsid/vl_ds_id.h"

#include <limits>
#include <string_view>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "framework/log/vl_log.h"
#include "framework/path/vl_path.h"

namespace {

VlLogger* dsidLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.dsid_manager");
    return s_log;
}

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// Reads a decimal 32-bit integer from the start of `text` as stream extraction does: blanks
// skipped, an optional sign, then digits. False when there is no number or it overflows;
// otherwise `end` is the position after the last digit.
bool extractInt32(std::u16string_view text, int32_t& out, size_t& end) {
    size_t pos = 0;
    while (pos < text.size() && isBlank(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    // The largest magnitude for the sign: 2147483648 when negative, otherwise 2147483647. Widening
    // to 64 bits first keeps the negation of the minimum from overflowing.
    const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                   : int64_t{std::numeric_limits<int32_t>::max()};
    const size_t digits = pos;
    int64_t magnitude = 0;
    for (; pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9'; ++pos) {
        magnitude = magnitude * 10 + (text[pos] - u'0');
        // Tested after each digit, so the 64-bit magnitude cannot overflow however long the text
        // is.
        if (magnitude > limit) {
            return false;
        }
    }
    // Catches empty text and a lone sign.
    if (pos == digits) {
        return false;
    }
    out = static_cast<int32_t>(negative ? -magnitude : magnitude);
    end = pos;
    return true;
}

bool isUniqueChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// Logs the rejection at `level` with the source location and answers the parse as it stands.
VlDsId::Parse rejected(VlDsId::Parse parse, const char16_t* reason, int level) {
    parse.error = reason;
    VL_LOG_AT(dsidLog(), level, reason);
    return parse;
}

}  // namespace

VlDsId::Parse VlDsId::parse(const VlPath& dsid) {
    return parse(dsid, kLogError);
}

VlDsId::Parse VlDsId::parse(const VlPath& dsid, int rejectionLevel) {
    Parse result;
    const std::u16string& text = dsid.getText();
    if (text.empty()) {
        return rejected(result, u"Empty DsId", rejectionLevel);
    }
    // The added slash keeps "/vlx/5" from matching the prefix "/vl"; the bare prefix is refused
    // too.
    const std::u16string head = VlDsIdManager::instance().getPrefix().getText() + u"/";
    if (text.compare(0, head.size(), head) != 0) {
        return rejected(result, u"Incorrect domain", rejectionLevel);
    }

    // In "/vl/5/ab" the head is 4 long and the slash is at 5, so the bucket text is "5". Without a
    // slash the count is huge and substr stops at the end of the text.
    const size_t slash = text.find(u'/', head.size());
    const std::u16string_view bucketText =
        std::u16string_view(text).substr(head.size(), slash - head.size());
    int32_t bucket = 0;
    size_t end = 0;
    if (!extractInt32(bucketText, bucket, end)) {
        return rejected(result, u"Bucket conversion failed", rejectionLevel);
    }
    // "5x" stops after one of two characters and is refused here, as are trailing blanks.
    if (end != bucketText.size()) {
        return rejected(result, u"Extra chars at end of bucket", rejectionLevel);
    }
    if (bucket == -1) {
        return rejected(result, u"BucketId set to -1", rejectionLevel);
    }
    if (bucket == 0) {
        return rejected(result, u"BucketId set to 0", rejectionLevel);
    }
    // Set before the unique part is checked, so getBucketId can answer even when that part is bad.
    result.bucket = bucket;

    if (slash == std::u16string::npos) {
        result.valid = true;  // the bucket itself
        return result;
    }
    const std::u16string_view unique = std::u16string_view(text).substr(slash + 1);
    if (unique.empty()) {
        return rejected(result, u"unique part of DsId cannot be empty", rejectionLevel);
    }
    // A second slash fails here as well, which limits a DsId to one component below the bucket.
    for (char16_t c : unique) {
        if (!isUniqueChar(c)) {
            return rejected(result, u"unique part of DsId doesn't conform to [a-z,0-9,_]",
                            rejectionLevel);
        }
    }
    result.unique = unique;
    result.valid = true;
    return result;
}

bool VlDsId::isValid(const VlPath& dsid) {
    return parse(dsid).valid;
}

int32_t VlDsId::getBucketId(const VlPath& dsid) {
    return parse(dsid).bucket;
}

bool VlDsId::hasNoUniquePart(const VlPath& dsid) {
    return parse(dsid).unique.empty();
}
