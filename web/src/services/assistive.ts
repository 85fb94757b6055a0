// Whether an assistive technology (a screen reader) works with the desktop.
// The desktop window's host watches the accessibility bus and answers the
// page's question "a11y:state" with {active}, telling each change after it
// by an event of the same name. In a browser the page cannot know, and it
// stays false (the code editor then finds a screen reader by itself).
import { create } from 'zustand';
import { invoke, listen } from '../native/bridge';
import { announcesNatively } from './announce';

interface AssistiveState {
  active: boolean;
}

export const useAssistiveStore = create<AssistiveState>(() => ({ active: false }));

const activeOf = (answer: unknown): boolean | null =>
  answer !== null && typeof answer === 'object' && typeof (answer as { active?: unknown }).active === 'boolean'
    ? (answer as { active: boolean }).active : null;

/** Follows the host's answer and its changes; a no-op outside the window. */
export function watchAssistive(): void {
  if (!announcesNatively()) return;
  const take = (answer: unknown) => {
    const active = activeOf(answer);
    if (active !== null) useAssistiveStore.setState({ active });
  };
  // The listener first, so that a change while the question is on its way is kept.
  void listen('a11y:state', take).catch(() => {});
  invoke('plugin:event|emit', { event: 'a11y:state' }).then(take, () => {});
}
