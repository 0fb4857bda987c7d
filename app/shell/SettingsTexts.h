/*
 * Holds the user-visible strings of the settings window, its panes and the uninstall alerts as
 * constexpr C-string constants, so the pane table, the Updates pane, the About view and the
 * uninstaller all take their wording from one place. Constants named Prefix and Suffix are joined
 * by the caller around a runtime value, so their spaces and quotation marks matter:
 * kPackagedPrefix + package + kPackagedSuffix yields the whole packaged-app message.
 */
#pragma once
// Every text the settings window and its panes show, and the uninstall's questions, in one
// place. Where the original wording named a thing of another desktop (the Dock, the Mac, System
// Settings), these say what the Linux desktop has instead.

namespace vvx::shell::texts {

// Doubles as the About pane's title in the pane table and starts the Updates pane's version line.
inline constexpr const char* kProduct = "Veilvox";
// Ends in a space so a version number can be appended directly.
inline constexpr const char* kVersionPrefix = "Version ";
inline constexpr const char* kMissing = "–";

// Pane titles (About's is the product's name) and subtitles.
inline constexpr const char* kGeneral = "General";
// Titles are read through the pane table in SettingsPane.cpp, not by the views directly.
inline constexpr const char* kAudio = "Audio";
inline constexpr const char* kStick = "Stick";
inline constexpr const char* kUpdates = "Updates";
inline constexpr const char* kFeedback = "Feedback";
// The pane's title; the confirmation's button has the same words through kUninstall.
inline constexpr const char* kUninstallTitle = "Uninstall";
inline constexpr const char* kGeneralSubtitle =
    "Startup, protection level, Voice Check and usage stats.";
inline constexpr const char* kAudioSubtitle = "The microphone Veilvox protects, and speaker echo.";
inline constexpr const char* kStickSubtitle =
    "A headset for your phone whose microphone is your protected voice.";
inline constexpr const char* kUpdatesSubtitle = "Keep Veilvox up to date.";
inline constexpr const char* kFeedbackSubtitle =
    "Tell us what works, what doesn’t, and what you’d like next.";
inline constexpr const char* kUninstallSubtitle = "Remove Veilvox from this computer.";

// General.
inline constexpr const char* kOpenAtLogin = "Open at login";
inline constexpr const char* kShowInDock = "Show in task bar";
inline constexpr const char* kShowInDockDetail =
    "Open Veilvox from the task bar too, for when the panel is too full to show its icon.";
inline constexpr const char* kProtectionLevel = "Protection level";
inline constexpr const char* kProtectionLevelDetail =
    "Stronger levels protect more but sound more processed.";
inline constexpr const char* kLevelBalanced = "Balanced (Recommended)";
inline constexpr const char* kLevelStrong = "Strong";
inline constexpr const char* kLevelVeryStrong = "Very Strong";
inline constexpr const char* kVoiceCheck = "Voice Check";
inline constexpr const char* kVoiceCheckDetail =
    "A live meter in the task bar for voices your computer plays: it swings right and turns "
    "green for a human, left and red for AI, and rests in the middle when no one is talking. The "
    "robot in the panel’s popover opens it as a window, with the last minute.";
inline constexpr const char* kVoiceCheckFooter =
    "Runs on this computer; nothing is recorded or sent.";
inline constexpr const char* kShareStats = "Share anonymous usage stats";
inline constexpr const char* kShareStatsDetail =
    "Once a day: how long protection ran, the strength used, and whether your computer kept up. "
    "Never your audio or anything that identifies you.";
inline constexpr const char* kWhatsSent = "What’s sent";

// Audio.
inline constexpr const char* kEchoCancellation = "Echo cancellation";
inline constexpr const char* kEchoCancellationDetail =
    "On speakers, keeps the call’s audio out of your mic.";
inline constexpr const char* kSource = "Source";
inline constexpr const char* kAutomatic = "Automatic";
// Opens a curly quote that kMeetingAppSuffix closes, so a microphone name placed between them
// reads quoted.
inline constexpr const char* kMeetingAppPrefix = "In your meeting app, choose “";
inline constexpr const char* kMeetingAppSuffix = "” as the microphone.";
// Closes a quote opened before the name, giving text of the form “name” microphone.
inline constexpr const char* kMicrophoneSuffix = "” microphone";
inline constexpr const char* kNotInstalled = "Not installed";
inline constexpr const char* kUpdateAvailable = "Update available";
inline constexpr const char* kInstalled = "Installed";
inline constexpr const char* kSoundSettings = "Sound Settings…";
inline constexpr const char* kRunSetupAgain = "Run Setup Again…";

// Updates.
inline constexpr const char* kNotCheckedYet = "Not checked yet";
// Ends in a space: lastCheckedText appends relativeTime's phrase, giving "Last checked 5 minutes
// ago".
inline constexpr const char* kLastChecked = "Last checked ";
inline constexpr const char* kCheckNow = "Check Now";
inline constexpr const char* kCheckAutomatically = "Check for updates automatically";
// The update framework looks once a day.
inline constexpr const char* kCheckAutomaticallyDetail = "Once an hour.";

// Feedback.
inline constexpr const char* kFeedbackPlaceholder =
    "What’s on your mind? A bug, an idea, how a call went…";
inline constexpr const char* kEmail = "Email";
inline constexpr const char* kEmailPrompt = "Optional, if you’d like a reply";
inline constexpr const char* kIncludeDetails = "Include app and computer details";
inline constexpr const char* kFeedbackNote = "Goes to the Brightloom team. Never includes audio.";
inline constexpr const char* kSendFeedback = "Send Feedback";
inline constexpr const char* kSent = "Sent. Thank you!";

// About.
inline constexpr const char* kTermsOfUse = "Terms of Use";
inline constexpr const char* kPrivacyPolicy = "Privacy Policy";
// Heading above the credits box in the About pane.
inline constexpr const char* kAcknowledgements = "Acknowledgements";
// Shown in the credits box when no credits file is given or the file cannot be opened.
inline constexpr const char* kNoCredits = "Credits aren’t available in this build.";

// Uninstall pane: nothing asks for a password, so the first bullet says nothing of one.
inline constexpr const char* kBulletMicPrefix = "Removes the “";
// Together with kBulletMicPrefix, wraps the microphone's name in curly quotes.
inline constexpr const char* kBulletMicSuffix = "” microphone.";
inline constexpr const char* kBulletInput = "Makes your microphone the default input again.";
inline constexpr const char* kBulletReset = "Resets settings and removes the login item.";
inline constexpr const char* kBulletTrash = "Asks whether to delete the app too.";
inline constexpr const char* kUninstallButton = "Uninstall…";

// The uninstall's alerts.
inline constexpr const char* kUninstallQuestion = "Uninstall Veilvox?";
// Body of the confirmation Uninstaller::start runs, with kUninstall and kCancel as its buttons;
// declining ends the uninstall before anything has stopped.
inline constexpr const char* kUninstallExplain = "This removes the “Veilvox” microphone and "
                                                 "resets settings. You can then choose to delete "
                                                 "the app.";
inline constexpr const char* kUninstall = "Uninstall";
inline constexpr const char* kCancel = "Cancel";
inline constexpr const char* kOK = "OK";
// Title of the alert that refuses to start while stick firmware is installing; kOK is its only
// button.
inline constexpr const char* kFirmwareBusy = "Veilvox can’t uninstall right now";
inline constexpr const char* kFirmwareBusyExplain =
    "The stick’s firmware is being installed. Try again when the installation has finished.";
// Title of the alert shown when device removal fails; the failure's own message is its body, and a
// cancelled removal shows no alert at all.
inline constexpr const char* kRemovalFailed = "Couldn’t remove the microphone";
// Asked only when the program's files belong to the user and to no package.
inline constexpr const char* kDeleteAppQuestion = "Delete the app too?";
// The place computed by placeName from the app's folder and the home directory goes between this
// and kDeleteAppSuffix.
inline constexpr const char* kDeleteAppPrefix = "Veilvox is uninstalled. Move it from ";
inline constexpr const char* kDeleteAppSuffix = " to the Trash?";
inline constexpr const char* kDeleteApp = "Delete App";
inline constexpr const char* kKeepApp = "Keep App";
// Shown instead of the trash question when the app belongs to a package; the package name goes
// between the quotes that kPackagedPrefix and kPackagedSuffix supply.
inline constexpr const char* kPackagedTitle = "Remove the Veilvox package too";
inline constexpr const char* kPackagedPrefix =
    "Veilvox is uninstalled. Its program belongs to the package “";
inline constexpr const char* kPackagedSuffix =
    "”: remove that package with your software manager to delete the app.";
// Shown when the files are not the user's own; the place goes between kNotOwnedPrefix and
// kNotOwnedSuffix.
inline constexpr const char* kNotOwnedTitle = "Veilvox is uninstalled";
inline constexpr const char* kNotOwnedPrefix = "Its files in ";
inline constexpr const char* kNotOwnedSuffix =
    " belong to another user, so Veilvox leaves them. Whoever installed it can remove them.";
// Title of the alert shown when trash reports an error.
inline constexpr const char* kTrashFailed = "Couldn’t move Veilvox to the Trash";
// Starts with a space because it follows the error text; the caller then appends the place and a
// full stop.
inline constexpr const char* kTrashFailedPrefix = " You can drag it to the Trash from ";

} // namespace vvx::shell::texts
