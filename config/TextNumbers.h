#pragma once

// Numbers of the texts that many windows and flows share (see docs/language-texts.md for all of them).
namespace halden::texts {

inline constexpr int kProgramTitle = 1;
inline constexpr int kYesButton = 36;
inline constexpr int kCancelButton = 50;  // also the No button
inline constexpr int kOkButton = 84;
inline constexpr int kQuestionCaption = 90;
inline constexpr int kErrorCaption = 91;
inline constexpr int kInformationCaption = 92;
inline constexpr int kNoReply = 226;
inline constexpr int kPleaseWait = 245;

}  // namespace halden::texts
