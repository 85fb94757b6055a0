// The catalogue against its complete key list: in every namespace Korean,
// English and Japanese hold exactly the listed keys (box-function `args` as
// lists, everything else as texts) with the same placeholders per key.
// `npx vite-node scripts/catalogue-gaps.ts` prints the same gaps as a list.
import { describe, expect, it } from 'vitest';
import { LANGUAGES, NAMESPACES } from './catalogue';
import { CATALOGUE_KEYS } from './catalogueKeys';
import { namespaceGaps, placeholderMismatches } from './keyCheck';

const registered = NAMESPACES as Record<string, Partial<Record<string, unknown>> | undefined>;

// Texts beyond the list, each for a check the list has no message for: the
// communication dialog refuses a Cnet station number that the generated
// firmware cannot answer.
// The names screen readers read: each cell kind, a cell's place and link, a
// stretch of empty positions, the number formats of the grid's context menu,
// the memory-write row's button and the used-memory map's cells; the code
// editor's text, named after its tab with how the keyboard leaves it; the
// port picker's button, which names the selected port; a diagnostic of the
// code editor as it is spoken; a failed build told with its problems, and
// the problem count of one; a run of wires; a symbol added or deleted, the symbols imported
// and a project saved, told to a screen reader; the memory areas saved or nothing to save,
// and a library search's number of results, told likewise; a code tab's name that clashes
// with a memory area, told on its Problems row; the least count of a memory
// area that its pins in use need, a count below it, and what the SRAM
// estimate counts; a code tab's name that a sketch file cannot take, refused
// or told on open, a setup() in a later tab told on open, a launch file that
// did not open, and the language server's failures to write its sketch.
// The library view's row buttons by library, the Import button's kind, an
// install's or removal's course, the sentences that lead a library
// command's native failure text, the serial monitor's connection told and
// its received lines read on request, live monitoring started, stopped or
// not started and the Connect button named by its port, and a failed build
// told with the reason its log holds. A cell's live state in its name while
// monitoring: its power state in words, a box's operand and its value.
const SPOKEN_PANELS = [
  ...['installAria', 'installingAria', 'removeAria', 'removingAria', 'viewAria', 'importRole', 'installStarted',
    'installStill', 'installed', 'removeStarted', 'removeStill', 'removed', 'searchFailed', 'updateIndexFailed',
    'installFailed', 'uninstallFailed', 'listFailed', 'importFailed', 'openFolderFailed'].map((k) => `libraryTold.${k}`),
  ...['connected', 'disconnected', 'reconnecting', 'reconnected', 'speakLines', 'speakLinesTitle', 'oneLine',
    'manyLines', 'monitoringStarted', 'monitoringStopped', 'monitoringFailed', 'connectAria'].map((k) => `monitorTold.${k}`),
  'buildTold.failedWhy',
];
// The symbol table's keys as they are told: a cell cleared or kept, a change undone or redone.
const SYMBOL_KEYS_TOLD = ['symbol.commentCleared', 'symbol.nameNeeded', 'symbol.addressNeeded', 'symbol.undone', 'symbol.redone',
  'symbol.nothingToUndo', 'symbol.nothingToRedo',
  ...['added', 'deleted', 'address', 'name', 'comment', 'commentCleared', 'table'].map((c) => `symbol.change.${c}`)];
const ADDED: Record<string, string[]> = {
  toast: ['project.nameControlCharacter', 'project.nameFileCharacter', 'project.storedTabNameUnsuitable',
    'project.storedMainNameUnsuitable', 'project.setupInLaterTab', 'project.launchOpenFailed',
    'lsp.prepareFailed', 'lsp.refreshFailed'],
  dialogs: ['memory.leastCount', 'memory.belowLeast', 'memory.sramAllocatedNote', 'memory.saved', 'memory.unchanged',
    'communication.cnetSlaveIdRange',
    'memoryMap.both', 'memoryMap.cellAria', 'memoryMap.bitCellAria', 'symbol.added', 'symbol.deleted',
    'symbol.imported', ...SYMBOL_KEYS_TOLD,
    'memoryWrite.write'],
  editor: ['textArea.codeTab', 'textArea.diagnostic', 'textArea.keysHint'],
  ladder: ['itemType.none', 'itemType.contactA', 'itemType.contactB', 'itemType.lineH', 'itemType.lineV', 'itemType.outCoil',
    'itemType.risingEdge', 'itemType.fallingEdge', 'itemType.func', 'format.signedDecimal', 'format.unsignedDecimal',
    'format.hex', 'format.binary', 'format.float', 'cell.ariaLabel', 'cell.ariaLinkedSuffix', 'cell.ariaEmptyRun',
    'cell.ariaWireRun', 'cell.ariaLive', 'cell.liveOn', 'cell.liveOff', 'cell.liveUnknown', 'cell.ariaOperandValue'],
  panels: ['tabs.problemsCountOne', 'problems.memoryAreaClash', 'problems.memoryCellClash', ...['P', 'M', 'D', 'C', 'T', 'R'].map((a) => `problems.memoryAreaKind.${a}`),
    'problems.failedSummary', 'problems.failedSummaryOne',
    // Where Enter on a code problem took the cursor, told.
    'problems.revealed',
    'library.resultCount', 'statusbar.serialPortNamed', 'sidebar.saved',
    'sidebar.opened', ...SPOKEN_PANELS],
};

describe('the key list', () => {
  it('has the eleven namespaces with their key counts, 1,322 keys in all, each key once', () => {
    expect(Object.entries(CATALOGUE_KEYS).map(([ns, keys]) => [ns, keys.length])).toEqual([
      ['common', 29], ['menu', 52], ['ladder', 59], ['boxfn', 63], ['boxfnDesc', 228], ['editor', 3], ['panels', 184],
      ['settings', 136], ['dialogs', 395], ['toast', 74], ['arduinoDoc', 99],
    ]);
    expect(Object.values(CATALOGUE_KEYS).flat()).toHaveLength(1322);
    for (const keys of Object.values(CATALOGUE_KEYS)) expect(new Set(keys).size).toBe(keys.length);
  });
});

describe.each(Object.entries(CATALOGUE_KEYS))('namespace %s', (ns, keys) => {
  it.each(LANGUAGES)(`has exactly the ${keys.length} listed keys in %s`, (lang) => {
    const gaps = namespaceGaps(ns, keys, registered[ns]?.[lang]);
    expect(gaps, `${ns} in ${lang}: missing ${gaps.missing.length}, extra ${gaps.extra.length}, wrong shape ${gaps.wrongShape.length}`)
      .toEqual({ missing: [], extra: ADDED[ns] ?? [], wrongShape: [] });
  });

  it('has the same placeholders for each key in all three languages', () => {
    expect(placeholderMismatches(ns, [...keys, ...(ADDED[ns] ?? [])], registered[ns] ?? {})).toEqual([]);
  });
});
