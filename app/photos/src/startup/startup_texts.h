// The texts start-up and the store tell when the machine fails the program (string ids of the
// program's table), and how their blanks are filled.
#pragma once

#include "platform/res_lookup.h"
#include "platform/ui/base/win_types.h"

namespace startup_text {

// "Photos is already running on this profile": another copy holds the profile's lock or its
// store.
inline constexpr ui::UINT kRunningOnProfile = 3930;
// The running copy did not answer a later start's request in time (%d: the seconds waited).
inline constexpr ui::UINT kRunningCopySilent = 3931;
// A later start's request could not reach the running copy (%s: why).
inline constexpr ui::UINT kRunningCopyUnreachable = 3460;
// The store cannot be opened because its disk is full (%s: the store's folder).
inline constexpr ui::UINT kDiskFullAtStart = 3932;
// The data folder cannot be written (%s: the folder, %s: why).
inline constexpr ui::UINT kDataFolderNotWritable = 3933;
// A change could not be saved in the store (%s: the store's folder, %s: why).
inline constexpr ui::UINT kChangesNotSaved = 3934;
// The profile's folder cannot be written (%s: the folder, %s: why).
inline constexpr ui::UINT kSettingsNotWritable = 3935;

// The service refuses this computer's store its id for now (%s: the service's words).
inline constexpr ui::UINT kStoreIdRefused = 3401;
// What a yes that sets the store aside keeps and sets aside, and where (%s: the data folder the
// store's files are moved aside in).
inline constexpr ui::UINT kStoreSetAsideCost = 4040;

}  // namespace startup_text
