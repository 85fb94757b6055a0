// Every wrapper of the command client, called with the arguments the
// interface sends, against the real dispatcher of a studio over the
// loopback transport: none may be refused for an unknown command, a
// missing key or a wrong type, nor answer that its command is not available
// in this build.
//
//   node node_modules/vite-node/vite-node.mjs e2e/contract.ts -- <velka-studio> <scratch folder>
import assert from 'node:assert/strict';
import { scratchHome, startStudio, steps } from './rig.mjs';

const [studio, scratchArg] = process.argv.slice(2).filter((a) => a !== '--');
if (!studio || !scratchArg) {
  console.error('usage: vite-node e2e/contract.ts -- <velka-studio> <scratch folder>');
  process.exit(2);
}

const { env } = scratchHome(scratchArg);
const running = startStudio(studio, [], env);
const address = new URL(await running.address);
const token = address.searchParams.get('token')!;

const sent: string[] = [];
(globalThis as unknown as { window: unknown }).window = {
  __velka: {
    window: 'main',
    transport: 'loopback',
    async invoke(cmd: string, args: unknown) {
      sent.push(cmd);
      const response = await fetch(new URL('/invoke', address), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Velka-Token': token },
        body: JSON.stringify({ cmd, window: 'main', args }),
      });
      const answer = (await response.json()) as { ok: boolean; value: unknown };
      if (answer.ok) return answer.value;
      throw answer.value;
    },
    listen: () => () => {},
  },
  addEventListener() {},
  removeEventListener() {},
};

const client = await import('../src/native/commands');
const { newProject } = await import('../src/project/rules');
const { initCatalogue } = await import('../src/i18n/catalogue');
initCatalogue('ko');

const project = newProject({ boardId: 'plc2560' });
const modules = { x: 1, y: 0, f: 0, k: 0 };
const memory = { p_count: 32, m_count: 64 };
const missingPath = '/nonexistent-velka-contract/x.vk2';

// One call per wrapper, as the interface makes it.
const calls: Record<string, () => Promise<unknown>> = {
  openProject: () => client.openProject(missingPath),
  saveProject: () => client.saveProject('/nonexistent-velka-contract/out.vk2', project),
  projectFileExists: () => client.projectFileExists(missingPath),
  launchFilePath: () => client.launchFilePath(),
  exportSymbols: () => client.exportSymbols([{ address: 'M0', name: 'run' }], '/nonexistent-velka-contract/s.csv'),
  importSymbols: () => client.importSymbols('/nonexistent-velka-contract/s.csv'),
  exportMemoryWrites: () => client.exportMemoryWrites([{ address: 'D0', value: '1' }], '/nonexistent-velka-contract/w.csv'),
  importMemoryWrites: () => client.importMemoryWrites('/nonexistent-velka-contract/w.csv'),
  listBoards: () => client.listBoards(),
  getBoardPins: () => client.getBoardPins('plc2560', []),
  getBoardPinsDefault: () => client.getBoardPinsDefault('plc2560'),
  getBoardMeta: () => client.getBoardMeta('plc2560'),
  getModulePins: () => client.getModulePins(modules),
  getModulePinsDiagnostic: () => client.getModulePinsDiagnostic(modules),
  getUnsignedWordAddresses: () => client.getUnsignedWordAddresses('plc2560', modules, [], memory),
  getAppSettings: () => client.getAppSettings(),
  setLibraryRoot: () => client.setLibraryRoot(null),
  setAppLanguage: () => client.setAppLanguage('ko'),
  setDiagnosticsAutoSend: () => client.setDiagnosticsAutoSend(true),
  markDiagnosticsNoticeSeen: () => client.markDiagnosticsNoticeSeen(),
  getDesignSettings: () => client.getDesignSettings(),
  saveDesignSettings: () => client.saveDesignSettings({ cell_width: 120, colors: { dark: { grid: '#202020' } } }),
  validateLadder: () => client.validateLadder(project, { boardId: 'plc2560', checkDuplicateCoils: true, ladderEnabled: true }),
  buildSketch: () => client.buildSketch(project, 'plc2560', { checkDuplicateCoils: true, ladderEnabled: true }),
  uploadSketch: () => client.uploadSketch(project, 'plc2560', '/dev/velka-contract-none', { checkDuplicateCoils: true, ladderEnabled: true, verifyAfterUpload: false }),
  resetProgram: () => client.resetProgram(project, 'plc2560', '/dev/velka-contract-none', { eraseEeprom: false, verifyAfterUpload: false }),
  cancelUpload: () => client.cancelUpload(),
  uploaderOutputPath: () => client.uploaderOutputPath('/tmp', 'Pump'),
  createUploader: () => client.createUploader(project, 'plc2560', '/nonexistent-velka-contract', { overwrite: false, checkDuplicateCoils: true, ladderEnabled: true, verifyAfterUpload: false }),
  listArduinoGlobals: () => client.listArduinoGlobals(project),
  collectMemoryUsage: () => client.collectMemoryUsage(project, 'plc2560'),
  planTimerTickChange: () => client.planTimerTickChange(project, { t_tick_ms: 1, ta_tick_ms: 100 }),
  listSerialPorts: () => client.listSerialPorts(),
  serialOpen: () => client.serialOpen('/dev/velka-contract-none', 115200),
  serialClose: () => client.serialClose(),
  serialWrite: () => client.serialWrite(new Uint8Array([1, 2, 255])),
  serialWriteMemory: () => client.serialWriteMemory({
    address: 'M0', value: '1', boardId: 'plc2560', modules, pinOverrides: [], memory, fallbackPort: null,
    channelLabel: 'Serial', monitoringPeriodMs: 50,
  }),
  libSearch: () => client.libSearch('servo'),
  libList: () => client.libList(),
  libInstall: () => client.libInstall('VelkaContractNoSuchLibrary'),
  libUninstall: () => client.libUninstall('VelkaContractNoSuchLibrary'),
  libUpdateIndex: () => client.libUpdateIndex(),
  libOpenFolder: () => client.libOpenFolder('/nonexistent-velka-contract'),
  libOpenLibrariesDir: () => client.libOpenLibrariesDir(),
  platformOpenDir: () => client.platformOpenDir(),
  libImport: () => client.libImport({ kind: 'folder', path: '/nonexistent-velka-contract' }, false),
  libLooseFiles: () => client.libLooseFiles(),
  libSyncChannels: () => client.libSyncChannels('plc2560'),
  libVendorOwned: () => client.libVendorOwned(),
  libCollectEmbed: () => client.libCollectEmbed(['VelkaContractNoSuchLibrary'], [{ name: 'VelkaContractNoSuchLibrary', files: [] }]),
  libInstallEmbedded: () => client.libInstallEmbedded([{ name: 'VelkaContractEmpty', files: [] }]),
  lspStart: () => client.lspStart('plc2560'),
  lspSend: () => client.lspSend('{"jsonrpc":"2.0","method":"exit"}'),
  lspStop: () => client.lspStop(),
  lspPrepareSketch: () => client.lspPrepareSketch('main', project.code[0].content, project),
  lspHeaderPayloads: () => client.lspHeaderPayloads('main', project),
  lspReadScopedFile: () => client.lspReadScopedFile('file:///nonexistent-velka-contract/x.h'),
  clearInstanceDirs: () => client.clearInstanceDirs(),
  recordJsError: () => client.recordJsError({ message: 'contract', kind: 'error', source: 'contract.ts:1:1' }),
  submitBugReport: () => client.submitBugReport({ description: 'contract', include_project: false, include_screenshot: false, include_contact: false }),
  submitImprovementRequest: () => client.submitImprovementRequest({ description: 'contract', include_screenshot: false, include_contact: false }),
  captureScreenshot: () => client.captureScreenshot(),
  stageProjectSnapshot: () => client.stageProjectSnapshot(project),
  clearSessionMarker: () => client.clearSessionMarker(),
  frontendReady: () => client.frontendReady(),
  // Without a configured feed the check answers that; no update is offered.
  updaterCheck: () => client.updaterCheck(),
  updaterDownload: () => client.updaterDownload(1),
  updaterInstall: () => client.updaterInstall(1),
};

// The commands the main page invokes: all of the dispatcher's but ping,
// get_pending_crash, trigger_upload, lsp_resync_headers and splash_shown.
const EXPECTED = `open_project save_project project_file_exists launch_file_path export_symbols import_symbols
  export_memory_writes import_memory_writes list_boards get_board_pins get_board_pins_default get_board_meta
  get_module_pins get_module_pins_diagnostic get_unsigned_word_addresses get_app_settings set_library_root
  set_app_language set_diagnostics_auto_send mark_diagnostics_notice_seen get_design_settings save_design_settings
  validate_ladder build_sketch upload_sketch reset_program cancel_upload uploader_output_path create_uploader
  list_arduino_globals collect_memory_usage plan_timer_tick_change list_serial_ports serial_open serial_close
  serial_write serial_write_memory lib_search lib_list lib_install lib_uninstall lib_update_index lib_open_folder
  lib_open_libraries_dir platform_open_dir lib_import lib_loose_files lib_sync_channels lib_vendor_owned
  lib_collect_embed lib_install_embedded lsp_start lsp_send lsp_stop lsp_prepare_sketch lsp_header_payloads
  lsp_read_scoped_file clear_instance_dirs record_js_error submit_bug_report submit_improvement_request
  capture_screenshot stage_project_snapshot clear_session_marker frontend_ready`.split(/\s+/);

const REFUSED = /^(invalid args `|Command .* (not found|not allowed by ACL))/;
const UNBUILT = /: not available in this build$/;
const { step, finish } = steps();

try {
  await step('the command client has one call here for each command wrapper', async () => {
    // processRestart would end this studio; reports.mjs restarts one.
    const helpers = new Set(['compact', 'pickers', 'appWindow', 'writeClipboardText', 'readClipboardText', 'readPrimarySelection', 'inDesktopWindow', 'processRestart']);
    const wrappers = Object.keys(client).filter((k) => !helpers.has(k) && !k.startsWith('on'));
    assert.deepEqual(wrappers.sort(), Object.keys(calls).sort());
  });

  for (const [name, call] of Object.entries(calls)) {
    await step(`${name} is accepted by the dispatcher`, async () => {
      const before = sent.length;
      try {
        await call();
      } catch (e) {
        const text = e instanceof Error ? e.message : typeof e === 'string' ? e : JSON.stringify(e);
        assert.doesNotMatch(text, REFUSED);
        assert.doesNotMatch(text, UNBUILT);
      }
      assert.equal(sent.length, before + 1, 'one command per wrapper');
    });
  }

  await step('the wrappers invoke exactly the 65 commands of the main page', async () => {
    const native = [...new Set(sent.filter((c) => !c.startsWith('plugin:')))].sort();
    assert.deepEqual(native, [...EXPECTED].sort());
    assert.equal(EXPECTED.length, 65);
  });

  await step('the pickers and the window and clipboard operations pass the permission check', async () => {
    for (const [name, pick] of Object.entries(client.pickers)) {
      const answer = await (pick as () => Promise<unknown>)().then((v) => ({ ok: true, v }), (e) => ({ ok: false, v: e }));
      if (!answer.ok) assert.match(String(answer.v), /^plugin:dialog\|(open|save): native dialogs need a desktop/, name);
    }
    // Every window operation but close, which would end this studio.
    await client.appWindow.setTitle('contract');
    await client.appWindow.minimize();
    await client.appWindow.startDragging();
    const maximized = await client.appWindow.isMaximized();
    assert.equal(typeof maximized, 'boolean');
    await client.appWindow.toggleMaximize();
    assert.equal(await client.appWindow.isMaximized(), !maximized);
    await client.appWindow.toggleMaximize();
    // The loopback host keeps a clipboard of its own: the text comes back.
    assert.equal(await client.writeClipboardText('contract'), true);
    assert.equal(await client.readClipboardText(), 'contract');
  });
} finally {
  running.stop();
}
finish();
