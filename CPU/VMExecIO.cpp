// Port input and output (IN, OUT) through the board's port table.
#include "CPU/VMExecuteSlots.h"

using namespace vmexec;

// The port is the immediate byte or DX. The board's port table routes each byte to the
// device that claimed its port; a word is ports p and p + 1. A port nobody claimed leaves
// its half of the register as it was and drops what is written to it.
template <typename T, bool ByDX>
void X::opIn(TVMExecContext& k) {
  TVMRegister& r = k.R;
  const uint16_t port = ByDX ? r.dx : k.O.FParam8;
  const TVMMainBoard* board = k.C.mainBoard();
  (void)board->readPort(port, r.al);
  if constexpr (sizeof(T) == 2) (void)board->readPort(static_cast<uint16_t>(port + 1), r.ah);
}

template <typename T, bool ByDX>
void X::opOut(TVMExecContext& k) {
  TVMRegister& r = k.R;
  const uint16_t port = ByDX ? r.dx : k.O.FParam8;
  const TVMMainBoard* board = k.C.mainBoard();
  board->writePort(port, r.al);
  if constexpr (sizeof(T) == 2) board->writePort(static_cast<uint16_t>(port + 1), r.ah);
}

void TVMExecuteCodeBlock::bindIO(bool is186) {
  X& t = *this;
  set<0xE4, &X::opIn<B, false>>(t);   // IN    AL,Ib
  set<0xE5, &X::opIn<W, false>>(t);   // IN    AX,Ib
  set<0xE6, &X::opOut<B, false>>(t);  // OUT   Ib,AL
  set<0xE7, &X::opOut<W, false>>(t);  // OUT   Ib,AX
  set<0xEC, &X::opIn<B, true>>(t);    // IN    AL,DX
  set<0xED, &X::opIn<W, true>>(t);    // IN    AX,DX
  set<0xEE, &X::opOut<B, true>>(t);   // OUT   DX,AL
  set<0xEF, &X::opOut<W, true>>(t);   // OUT   DX,AX
  (void)is186;
}
