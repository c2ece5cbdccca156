// TVMDebugHook: what a debugger attached to the processor sees of the decode loop. It is
// asked at instruction boundaries, and only while the processor's attention byte is set, so
// a machine without a debugger, or with one that wants nothing, runs the loop unchanged.
#pragma once

class TVMCentreProcessorUnit;

class TVMDebugHook {
 public:
  virtual ~TVMDebugHook() = default;

  // On the processor thread, before the instruction at CS:IP runs and after the interrupts
  // due after the previous one have been entered. The hook may hold the processor here (the
  // guest is stopped) until its debugger lets it go on or the machine is asked to stop.
  // Returns true to be asked again before the next instruction (breakpoints, watchpoints or
  // a single step are set); a debugger that wants to be asked later sets the attention byte.
  virtual bool atBoundary(TVMCentreProcessorUnit& cpu) = 0;
};
