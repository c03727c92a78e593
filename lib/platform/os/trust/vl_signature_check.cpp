/*
 * Verifies a detached CMS signature over a file with OpenSSL, and separately reads the common name
 * of its first signer. Both paths parse the message with the same helper, but reading the name
 * verifies nothing, so a name carries no trust without a kSucceeded verdict for the same
 * signature. The verdict is partly chosen from OpenSSL's per-thread error queue, which is
 * therefore emptied before the work and after failures.
 */
#include "platform/os/trust/vl_signature_check.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace vl_os {

namespace {

struct Free {
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    // Frees the stack alone and not its certificates, which suits CMS_get0_signers: those
    // certificates still belong to the message.
    void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

Owned<CMS_ContentInfo> parseSignedData(const std::string& der) {
    if (der.empty()) {
        return nullptr;
    }
    // The BIO reads straight from `der` without copying, so the string must outlive it. The
    // explicit length matters because DER may contain zero bytes.
    Owned<BIO> in(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
    Owned<CMS_ContentInfo> cms(d2i_CMS_bio(in.get(), nullptr));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        return nullptr;
    }
    return cms;
}

// Every certificate of the PEM file; null when it holds none.
Owned<X509_STORE> loadAnchors(const std::filesystem::path& anchorsPem) {
    Owned<X509_STORE> store(X509_STORE_new());
    if (!store || X509_STORE_load_file(store.get(), anchorsPem.c_str()) != 1) {
        return nullptr;
    }
    // Any purpose for the chain: the signer's own code-signing usage is tested below, since
    // the library's S/MIME default would refuse a code-signing certificate.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    return store;
}

// A certificate that states extended key usages must list code signing.
bool isForCodeSigning(X509* cert) {
    // For example, a certificate listing only serverAuth has the flag set but no XKU_CODE_SIGN bit
    // and is refused; one without the extension passes on the first test.
    const uint32_t flags = X509_get_extension_flags(cert);
    return (flags & EXFLAG_XKUSAGE) == 0 || (X509_get_extended_key_usage(cert) & XKU_CODE_SIGN);
}

}  // namespace

TrustVerdict verifyDetachedSignature(const std::filesystem::path& file,
                                     const std::string& signatureDer,
                                     const std::filesystem::path& anchorsPem) {
    // An error left by earlier OpenSSL calls on this thread would otherwise be the one
    // ERR_peek_error returns below, since it gives the oldest.
    ERR_clear_error();
    Owned<CMS_ContentInfo> cms = parseSignedData(signatureDer);
    if (!cms) {
        return TrustVerdict::kSubjectFormUnknown;
    }
    Owned<X509_STORE> store = loadAnchors(anchorsPem);
    Owned<BIO> content(BIO_new_file(file.c_str(), "rb"));
    if (!store || !content) {
        ERR_clear_error();
        return TrustVerdict::kOtherError;
    }
    // With no extra certificates passed, the signer's must be inside the message. The content
    // comes from the file because the signature is detached, and CMS_BINARY keeps its bytes from
    // being converted as text.
    const int ok = CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY);
    if (ok != 1) {
        // The code must be taken before the queue is cleared; it alone tells a failed chain from
        // other failures such as changed bytes.
        const unsigned long error = ERR_peek_error();
        ERR_clear_error();
        return ERR_GET_REASON(error) == CMS_R_CERTIFICATE_VERIFY_ERROR
                   ? TrustVerdict::kSubjectNotTrusted
                   : TrustVerdict::kOtherError;
    }
    // Signers are known to the message only after CMS_verify has succeeded, so this cannot move
    // above it.
    Owned<STACK_OF(X509)> signers(CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) == 0) {
        return TrustVerdict::kOtherError;
    }
    // One signer without code-signing usage is enough to refuse the whole message.
    for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
        if (!isForCodeSigning(sk_X509_value(signers.get(), i))) {
            return TrustVerdict::kSubjectNotTrusted;
        }
    }
    return TrustVerdict::kSucceeded;
}

SignerName readSignerName(const std::string& signatureDer) {
    SignerName result;
    Owned<CMS_ContentInfo> cms = parseSignedData(signatureDer);
    if (!cms) {
        ERR_clear_error();
        return result;
    }
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    if (infos == nullptr || sk_CMS_SignerInfo_num(infos) == 0) {
        result.status = SignerNameStatus::kNoSignerInfo;
        return result;
    }
    CMS_SignerInfo* first = sk_CMS_SignerInfo_value(infos, 0);
    X509* signer = nullptr;
    // This stack holds its own reference to each certificate, so both exits below release it with
    // sk_X509_pop_free. `signer` only borrows from it, so the name must be copied out first.
    STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
    for (int i = 0; certs != nullptr && i < sk_X509_num(certs) && signer == nullptr; ++i) {
        // Zero means the certificate matches the signer's identifier; the loop condition then
        // stops at this first match.
        if (CMS_SignerInfo_cert_cmp(first, sk_X509_value(certs, i)) == 0) {
            signer = sk_X509_value(certs, i);
        }
    }
    if (signer == nullptr) {
        sk_X509_pop_free(certs, X509_free);
        result.status = SignerNameStatus::kNoSignerCert;
        return result;
    }
    X509_NAME* subject = X509_get_subject_name(signer);
    // Starting at -1 searches from the first entry, so the first common name wins if there are
    // several.
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    unsigned char* utf8 = nullptr;
    // A missing name and a failed UTF-8 conversion both give a negative length, and so both become
    // kNoCommonName. On success the buffer is newly allocated and is freed after the copy.
    const int length =
        index < 0 ? -1
                  : ASN1_STRING_to_UTF8(
                        &utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    if (length < 0) {
        result.status = SignerNameStatus::kNoCommonName;
    } else {
        result.status = SignerNameStatus::kOk;
        result.name.assign(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
        OPENSSL_free(utf8);
    }
    sk_X509_pop_free(certs, X509_free);
    ERR_clear_error();
    return result;
}

}  // namespace vl_os
