// The component that shows the instruction-list listing. The code editor
// feature provides a read-only editor for it; until it has registered one,
// the listing shows as plain preformatted text.
import type { ComponentType } from 'react';

export type ListingViewer = ComponentType<{ value: string; label: string }>;

let viewer: ListingViewer | null = null;

export function registerListingViewer(component: ListingViewer): void {
  viewer = component;
}

export function listingViewer(): ListingViewer | null {
  return viewer;
}
