// The trust check of a downloaded file: a detached DER CMS (PKCS #7) signature over the file's
// bytes, verified against the trust anchors of one PEM file, for code signing, without
// revocation checks. The stand-in for the desktop platform's trust provider.
#pragma once

#include <filesystem>
#include <string>

namespace vl_os {

// The trust provider's answer.
enum class TrustVerdict {
    kSucceeded,
    kSubjectFormUnknown,  // the signature is missing or cannot be parsed as signed data
    kSubjectNotTrusted,   // the signer's chain does not lead to an anchor, or is not for code
                          // signing
    kOtherError,          // any other failure: the bytes do not match, no anchors, unreadable file
};

// Verifies `signatureDer` over the bytes of `file` against the certificates in `anchorsPem`.
TrustVerdict verifyDetachedSignature(const std::filesystem::path& file,
                                     const std::string& signatureDer,
                                     const std::filesystem::path& anchorsPem);

// What reading the signer's name out of a signature found.
enum class SignerNameStatus {
    kOk,
    kUnreadable,    // not a signed-data message
    kNoSignerInfo,  // the message names no signer
    kNoSignerCert,  // the first signer's certificate is not in the message
    kNoCommonName,  // that certificate's subject has no common name
};

struct SignerName {
    SignerNameStatus status = SignerNameStatus::kUnreadable;
    std::string name;  // the subject's common name, UTF-8, when kOk
};

// The subject common name of the first signer's certificate.
SignerName readSignerName(const std::string& signatureDer);

}  // namespace vl_os
