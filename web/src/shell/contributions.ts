// What the features put into the shell: the editor areas, the sidebar
// views, the bottom panel's tabs and actions, the activity-bar buttons,
// the status bar's items, the dialogs above the window, and the hooks the
// shell runs while it is mounted. Each feature fills its own entries from
// its register.ts before the first render; the shell draws what is there
// in its own fixed order, and an entry nobody filled stays empty (an
// activity button without a feature shows disabled).
import { useEffect, type ComponentType } from 'react';
import type { BottomTab, SidebarPanel } from '../services/layoutStore';

export type ActivityId = 'memory' | 'symbols' | 'settings';

/** The dialogs and pop-ups above the window, in the order they are drawn. */
export const OVERLAYS = [
  'boardSelect', 'settings', 'valueWrite', 'memoryWrite', 'memoryDialogs', 'pinMap', 'symbols', 'reports',
] as const;
export type OverlayId = (typeof OVERLAYS)[number];

export interface BottomTabEntry {
  Body: ComponentType;
  /** The text the panel's copy button copies; a hook, called on every render while the tab shows. */
  useCopyText?: () => string;
  /** Drawn inside the tab's button after its title. */
  Badge?: ComponentType;
}

export interface ActivityEntry {
  /** Whether the button shows as pressed; a hook, called on every render. */
  usePressed: () => boolean;
  press: () => void;
}

export interface EditorAreas {
  code?: ComponentType<{ active: boolean }>;
  ladder?: ComponentType<{ index: number }>;
}

export const contributions = {
  editorAreas: {} as EditorAreas,
  sidebarViews: {} as Partial<Record<SidebarPanel, ComponentType>>,
  bottomTabs: {} as Partial<Record<BottomTab, BottomTabEntry>>,
  bottomActions: [] as ComponentType[],
  statusItems: [] as ComponentType[],
  activities: {} as Partial<Record<ActivityId, ActivityEntry>>,
  overlays: {} as Partial<Record<OverlayId, ComponentType>>,
  hooks: [] as (() => void)[],
};

export function registerEditorAreas(areas: EditorAreas): void {
  Object.assign(contributions.editorAreas, areas);
}

export function registerSidebarView(id: SidebarPanel, view: ComponentType): void {
  contributions.sidebarViews[id] = view;
}

export function registerBottomTab(id: BottomTab, entry: BottomTabEntry): void {
  contributions.bottomTabs[id] = entry;
}

/** A control in the bottom panel's header, after those registered before it. */
export function registerBottomAction(action: ComponentType): void {
  contributions.bottomActions.push(action);
}

/** An item of the status bar, between its spacer and the version. */
export function registerStatusItem(item: ComponentType): void {
  contributions.statusItems.push(item);
}

export function registerActivity(id: ActivityId, entry: ActivityEntry): void {
  contributions.activities[id] = entry;
}

export function registerOverlay(id: OverlayId, overlay: ComponentType): void {
  contributions.overlays[id] = overlay;
}

/** A hook the shell calls on every render, after those registered before it. */
export function registerShellHook(hook: () => void): void {
  contributions.hooks.push(hook);
}

/** Work that runs while the shell is mounted: `install` starts it and answers how to stop it. */
export function registerInstaller(install: () => () => void): void {
  registerShellHook(() => useEffect(() => install(), []));
}
