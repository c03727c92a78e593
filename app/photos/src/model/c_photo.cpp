#include "model/c_photo.h"

CPhoto::~CPhoto() = default;

CPhoto::CPhoto(const CPhoto& other)
    : CPhotoCommon(other),
      CommentTile(),
      m_tileX(other.m_tileX),
      m_tileY(other.m_tileY),
      m_caption(other.m_caption) {}

CPhoto& CPhoto::operator=(const CPhoto& other) {
    CPhotoCommon::operator=(other);
    m_tileX = other.m_tileX;
    m_tileY = other.m_tileY;
    m_caption = other.m_caption;
    return *this;
}

void CPhoto::setCommentInfo(std::unique_ptr<CCommentInfo> info) {
    m_commentInfo = std::move(info);
}
