// The one serial busy flag: a user-started connect or disconnect, a
// live-monitoring switch or a write that opens a port runs alone. Internal
// calls from one of those pass it by.
let held = false;

export const serialBusy = {
  tryAcquire(): boolean {
    if (held) return false;
    held = true;
    return true;
  },
  release(): void {
    held = false;
  },
  isHeld(): boolean {
    return held;
  },
};
