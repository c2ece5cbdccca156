// The drives and the speed in the title, the same for every front end that has a title or a
// status line.
#include "Host/Common/VMSpeedTitle.h"

#include "Host/Common/VMRunner.h"

std::string vmPaceText(const TVMMachineTime& time) {
  if (time.settings().SpeedHz == 0 && !time.deterministic()) return {};
  std::string pace = vmSpeedText(time.paceHz());
  if (time.deterministic()) pace += ", deterministic";
  return pace;
}

std::string vmMachineTitle(const std::string& drives, const TVMMachineTime& time) {
  std::string title = VMWindowTitle;
  if (!drives.empty()) title += " - " + drives;
  if (const std::string pace = vmPaceText(time); !pace.empty())
    title += (drives.empty() ? " - " : " | ") + pace;
  return title;
}

bool vmSpeedKeyTaken(const TVMMachineTime& time) {
  return time.settings().SpeedHz != 0;
}
