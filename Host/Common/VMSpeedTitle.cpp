// The speed in the title, the same for every front end that has a title or a status line.
#include "Host/Common/VMSpeedTitle.h"

#include "Host/Common/VMRunner.h"

std::string vmSpeedTitle(const TVMMachineTime& time) {
  std::string title = VMWindowTitle;
  if (time.settings().SpeedHz == 0 && !time.deterministic()) return title;
  title += " - " + vmSpeedText(time.paceHz());
  if (time.deterministic()) title += ", deterministic";
  return title;
}

bool vmSpeedKeyTaken(const TVMMachineTime& time) {
  return time.settings().SpeedHz != 0;
}
