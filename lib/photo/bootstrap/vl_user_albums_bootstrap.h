// UserAlbumsBootstrap: the photo records a new user starts with; and the photo library's part of
// a program's start-up.
#pragma once

#include "datastore/serve/vl_user_bootstrap_manager.h"

class VlDatastoreSession;

// Registered as "albums" by the authentication handler when new users get root albums: the
// global preferences with their defaults (at 00_global_photos_prefs), the root album "Albums"
// (kind 2, read-only, sort rank 1, at 0_root_album) and "Mobile Photos" (kind 3, sort rank 0, at
// 0_mobile_album), saved in that order through the handler's session. Save results are not
// examined.
class UserAlbumsBootstrap : public VlUserBootstrap {
  public:
    static constexpr int32_t kRootAlbumType = 2;
    static constexpr int32_t kMobileAlbumType = 3;

    // `session` (not owned) must stay open while the bootstrap is registered.
    explicit UserAlbumsBootstrap(VlDatastoreSession& session) : m_session(session) {}
    void bootstrapUser(const VlUser& user) override;

  private:
    VlDatastoreSession& m_session;
};

// Gives the datastore's authentication handler the creator of the "albums" bootstrap. A program
// that links the photo library calls it before initManagers.
void providePhotoCreators();
