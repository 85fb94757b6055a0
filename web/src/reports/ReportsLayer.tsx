// What the shell mounts for reports and updates: the two report dialogs,
// the first-run notice, the update dialog and the update check at start.
import { useEffect } from 'react';
import { FirstRunNotice } from './FirstRunNotice';
import { ReportDialog } from './ReportDialog';
import { UpdateDialog } from './UpdateDialog';
import { checkForUpdate } from './updaterStore';

let checkedThisPage = false;

export function ReportsLayer() {
  useEffect(() => {
    if (checkedThisPage) return;
    checkedThisPage = true;
    void checkForUpdate({ manual: false });
  }, []);
  return (
    <>
      <ReportDialog kind="bug" />
      <ReportDialog kind="improvement" />
      <UpdateDialog />
      <FirstRunNotice />
    </>
  );
}
