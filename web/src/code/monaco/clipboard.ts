// The editor's clipboard service, without the editor component's work-around
// for WebKit: there, a call to the asynchronous clipboard on every key press
// and click in the page, so that a later write counts as made in a user
// gesture. In the studio's window that call waits on the window's process
// for every key, and while a screen reader reads along, that process waits
// on the reader, which waits on the page: each key then took the reader's
// time-out (0.8 s) and typing fell tens of seconds behind. The studio's
// copy and paste go through the text area's own copy, cut and paste events,
// which need no such preparation; a write through the service (rare in the
// studio) uses the asynchronous clipboard as it does in Chromium.
//
// The service is given to the editor's services before anything asks for
// them, so the first editor made already uses it.
import 'monaco-editor/esm/vs/editor/edcore.main.js';
import { BrowserClipboardService } from 'monaco-editor/esm/vs/platform/clipboard/browser/clipboardService.js';
import { SyncDescriptor } from 'monaco-editor/esm/vs/platform/instantiation/common/descriptors.js';
import { StandaloneServices } from 'monaco-editor/esm/vs/editor/standalone/browser/standaloneServices.js';

class StudioClipboardService extends BrowserClipboardService {
  protected override installWebKitWriteTextWorkaround(): void {
    // Left out on purpose (see above).
  }
}

StandaloneServices.initialize({ clipboardService: new SyncDescriptor(StudioClipboardService) });
