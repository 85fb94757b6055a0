// The four memory dialogs, each shown while its store is open.
import './memory.css';
import { CommunicationDialog } from './CommunicationDialog';
import { MemoryMapDialog } from './MemoryMapDialog';
import { MemorySettingsDialog } from './MemorySettingsDialog';
import { RetainDialog } from './RetainDialog';

export function MemoryDialogs() {
  return (
    <>
      <MemorySettingsDialog />
      <CommunicationDialog />
      <MemoryMapDialog />
      <RetainDialog />
    </>
  );
}
