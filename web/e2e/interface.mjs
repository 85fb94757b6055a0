// The interface in Chromium against the real studio over the loopback
// transport: start-up language, the project's open, edit, save and
// save-as round trip, the save error of a read-only folder, F5, Tab in a
// modal, the toast stack, a file that cannot be read, the panel's copy
// button and the language switch,
// with screenshots of the shell in each language. Only the native file
// pickers, which need a desktop, are answered by the test at the transport.
//
//   node web/e2e/interface.mjs <velka-studio> <scratch folder> <sample.vk2>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { eventuallyEqual, loadChromium, newPage, pageHelpers, routeInvokes, scratchHome, scriptArgs, startSession, steps } from './rig.mjs';

const [studio, scratchArg, sample] = scriptArgs('web/e2e/interface.mjs <velka-studio> <scratch folder> <sample.vk2>');
const chromium = await loadChromium();
// A language the studio does not know: the interface starts in Korean.
const { scratch, env } = scratchHome(scratchArg, '[app]\nlanguage = "fr"\n');
const work = path.join(scratch, 'work');
fs.mkdirSync(work);
const projectPath = path.join(work, 'Pump.vk2');
fs.copyFileSync(sample, projectPath);
// A folder nobody may write into; root passes by file modes, so it writes into /sys instead.
const readOnly = process.getuid && process.getuid() === 0 ? '/sys' : path.join(work, 'locked');
if (readOnly !== '/sys') fs.mkdirSync(readOnly, { mode: 0o555 });

const { step, finish } = steps();
const { address, browser, close } = await startSession(chromium, studio, [projectPath], env);
const pageErrors = [];
try {
  const { context, page } = await newPage(browser, { width: 1280, height: 800 }, pageErrors);
  // The pickers the test answers: each queued answer is used once.
  const { picks } = await routeInvokes(page);
  const { invoke, text, menu, openProject, showShell, codeText } = pageHelpers(page, picks);
  // Components follow a language change in renders of their own: wait for the text.
  const textIs = (selector, value) => eventuallyEqual(() => text(selector), value);
  const title = () => page.title();
  const shot = (name) => page.screenshot({ path: path.join(scratch, `shell-${name}.png`) });
  const marker = () => page.evaluate(() => window.__e2eMarker === true);
  await showShell(address);
  await page.evaluate(() => { window.__e2eMarker = true; });

  await step('language fr starts the interface in Korean', async () => {
    assert.equal(await text('.menubar__title[data-menu="file"]'), '파일');
    assert.equal(await page.getAttribute('html', 'lang'), 'ko');
    assert.equal(await text('.statusbar__item'), '준비');
    await shot('ko');
  });

  await step('F5 never reloads the page', async () => {
    await page.keyboard.press('F5');
    await page.waitForTimeout(300);
    assert.ok(await marker());
  });

  await step('the launch file is open when the window shows', async () => {
    assert.equal(await title(), 'Pump.vk2 — VELKA Studio 2');
    assert.equal(await text('.tree__row[data-kind="code"][data-index="0"] .tree__name'), 'Pump');
  });

  await step('renaming a ladder and editing a code tab mark the project dirty; saving clears the mark', async () => {
    await page.dblclick('.tree__row[data-kind="ladder"][data-index="0"]');
    await page.fill('.modal input', 'renamedLadder');
    await page.keyboard.press('Enter');
    assert.equal(await text('.tree__row[data-kind="ladder"][data-index="0"] .tree__name'), 'renamedLadder');
    await page.click('.tree__row[data-kind="code"]:has(.tree__name:text-is("report"))');
    await page.click('.editor-area__monaco .code-editor[data-active="true"] .view-lines');
    await page.keyboard.press('Control+End');
    await page.keyboard.type('\n// edited in the browser\n');
    assert.match(await title(), /^● Pump\.vk2 — VELKA Studio 2$/);
    await page.keyboard.press('Control+s');
    await page.waitForFunction(() => !document.title.startsWith('●'));
    assert.match(fs.readFileSync(projectPath, 'utf8'), /renamedLadder/);
  });

  await step('opening the saved file again gives the same project', async () => {
    const before = await codeText('report');
    // Through the File menu; the click below waits until the page holds the
    // new project (a click on the old tree would pick the tab's old place).
    await openProject(projectPath, 'Pump.vk2', () => menu('file', '열기'));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    // The saved file lists the tabs after the main one by name: find the edited one by its name.
    await page.click('.tree__row[data-kind="code"]:has(.tree__name:text-is("report"))');
    await page.waitForSelector('.editor-area__monaco .code-editor[data-name="report"][data-active="true"] .view-line');
    assert.equal(await codeText('report'), before);
    assert.match(before, /\/\/ edited in the browser\n$/);
    assert.equal(await text('.tree__row[data-kind="ladder"][data-index="0"] .tree__name'), 'renamedLadder');
    assert.equal(await title(), 'Pump.vk2 — VELKA Studio 2');
    // Saved once more unchanged, the file reads as the same project.
    const first = await invoke('open_project', { path: projectPath });
    await page.keyboard.press('Control+s');
    await page.waitForResponse((r) => r.url().endsWith('/invoke') && r.request().postData().includes('"save_project"'));
    const second = await invoke('open_project', { path: projectPath });
    assert.ok(first.ok && second.ok);
    for (const p of [first.value, second.value]) delete p.project.modified;
    assert.deepEqual(second.value, first.value);
  });

  await step('Save As writes the project to a new path with the .vk2 extension', async () => {
    picks.save.push(path.join(work, 'copy'));
    await page.keyboard.press('Control+Shift+S');
    await page.waitForFunction(() => document.title === 'copy.vk2 — VELKA Studio 2');
    assert.ok(fs.existsSync(path.join(work, 'copy.vk2')));
    assert.equal(await text('.tree__row[data-kind="code"][data-index="0"] .tree__name'), 'copy');
  });

  await step('a save into a read-only folder shows the permission text in a toast that stays', async () => {
    picks.save.push(path.join(readOnly, 'blocked.vk2'));
    await page.keyboard.press('Control+Shift+S');
    const toast = page.locator('.toast--error').last();
    await toast.waitFor();
    const message = await toast.locator('.toast__message').textContent();
    assert.match(message, /^save_project\(.*blocked\.vk2\): .*\nWindows 보안의 '제어된 폴더 액세스'/s);
    await page.waitForTimeout(4500);
    assert.equal(await page.locator('.toast--error').count(), 1);
    await page.click('.toast--error .toast__close');
  });

  await step('a project file that cannot be read says its reader error once, in Korean, with the line in a monospace block', async () => {
    const broken = path.join(work, 'broken.vk2');
    fs.writeFileSync(broken, '[project]\nname = "Pump"\nlimit\nformat_version = 2\n');
    const before = await title();
    picks.open.push(broken);
    await page.keyboard.press('Control+o');
    const toast = page.locator('.toast--error').last();
    await toast.locator('.error-text').waitFor();
    assert.equal(await toast.locator('.error-text__head').textContent(), 'TOML 파싱 오류 · 3번째 줄, 6번째 열');
    assert.equal(await toast.locator('.error-text__code').textContent(), '3 | limit\n  |      ^');
    assert.equal(await toast.locator('.error-text__reason').textContent(), '`=`이(가) 와야 할 자리에 줄 바꿈이(가) 있습니다.');
    const message = await toast.locator('.toast__message').textContent();
    assert.equal(message.split('TOML 파싱 오류').length, 2, message);
    assert.ok(!message.includes('TOML parse error'), message);
    // Set in the monospace font, the caret stands under the place: after "limit".
    const placed = await toast.locator('.error-text__code').evaluate((pre) => {
      const text = pre.firstChild;
      const at = (i) => { const r = document.createRange(); r.setStart(text, i); r.setEnd(text, i + 1); return r.getBoundingClientRect(); };
      const source = pre.textContent.indexOf('limit');
      return { font: getComputedStyle(pre).fontFamily, end: at(source + 4).right, caret: at(pre.textContent.indexOf('^')).left };
    });
    assert.match(placed.font, /Cascadia Code/);
    assert.ok(Math.abs(placed.end - placed.caret) < 1, JSON.stringify(placed));
    assert.equal(await title(), before, 'the open project stays');
    await page.screenshot({ path: path.join(scratch, 'shell-read-error-ko.png') });
    await toast.locator('.toast__close').click();
  });

  await step('Tab stays inside a modal dialog', async () => {
    await page.click('.activitybar__button[data-activity="settings"]');
    await page.waitForSelector('[aria-modal="true"]');
    for (let i = 0; i < 8; i += 1) {
      await page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
      assert.ok(await page.evaluate(() => !!document.activeElement.closest('[aria-modal="true"]')), `Tab ${i}`);
    }
    await page.keyboard.press('Escape');
    await page.waitForSelector('[aria-modal="true"]', { state: 'detached' });
  });

  await step('with five toasts three show, and Escape removes the newest', async () => {
    for (let i = 0; i < 5; i += 1) await menu('help', '정보');
    const ids = () => page.$$eval('.toast', (all) => all.map((t) => Number(t.dataset.toastId)));
    const shown = await ids();
    assert.equal(shown.length, 3);
    assert.equal(await text('.toast .toast__message'), 'VELKA Studio 2 · v2.2.0');
    await page.keyboard.press('Escape');
    assert.deepEqual(await ids(), [shown[0] - 1, shown[0], shown[1]]);
  });

  await step('the panel copies the shown tab and reads Copied for a moment', async () => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(address).origin });
    if ((await page.getAttribute('.shell', 'data-panel-open')) !== 'true') await page.keyboard.press('Control+j');
    await page.click('.bottompanel__tab[data-tab="mnemonic"]');
    const copy = page.locator('.bottompanel__action[data-action="copy"]');
    assert.equal(await copy.textContent(), '복사');
    await copy.click();
    await page.waitForFunction(() => document.querySelector('.bottompanel__action[data-action="copy"]').textContent === '복사됨');
    // The listing's viewer is a read-only code editor; what it shows is what was copied.
    const viewer = '.bottompanel__body [role="region"][aria-label="니모닉 IL 보기"] .view-lines';
    await page.waitForSelector(`${viewer} .view-line`);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()),
      (await page.locator(viewer).innerText()).replace(/\u00a0/g, ' '));
    assert.match(await page.evaluate(() => navigator.clipboard.readText()), /^; .*\n; Ctrl\+R/);
    await page.waitForFunction(() => document.querySelector('.bottompanel__action[data-action="copy"]').textContent === '복사');
    await page.click('.bottompanel__tab[data-tab="problems"]');
    assert.equal(await text('.bottompanel__body'), '빌드하면 여기에 문제가 표시됩니다.');
    await page.click('.bottompanel__tab[data-tab="build"]');
  });

  await step('switching to English and Japanese re-renders every text without a reload', async () => {
    await page.click('.activitybar__button[data-activity="settings"]');
    await page.click('.settings [role="tab"][data-tab="general"]');
    await page.click('input[name="language"][value="en"]');
    await page.waitForFunction(() => document.querySelector('.menubar__title[data-menu="file"]').textContent === 'File');
    await textIs('.settings #settings-title', 'Settings');
    await page.keyboard.press('Escape');
    await textIs('.statusbar__item', 'Ready');
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    await shot('en');
    await page.click('.activitybar__button[data-activity="settings"]');
    await page.click('input[name="language"][value="ja"]');
    await page.waitForFunction(() => document.querySelector('.menubar__title[data-menu="file"]').textContent === 'ファイル');
    await page.keyboard.press('Escape');
    await textIs('.statusbar__item', '準備完了');
    await shot('ja');
    assert.ok(await marker(), 'the page was not reloaded');
  });

  await step('with unsaved changes every close asks first; Cancel keeps the studio and the project', async () => {
    await page.dblclick('.tree__row[data-kind="ladder"][data-index="0"]');
    await page.fill('.modal input', 'unsavedLadder');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.title.startsWith('● '));
    const question = page.locator('[role="alertdialog"]');
    const cancelled = async (how) => {
      await question.waitFor();
      assert.equal(await text('#confirm-title'), '変更を破棄', how);
      await question.locator('button', { hasText: 'キャンセル' }).click();
      await question.waitFor({ state: 'detached' });
      assert.deepEqual(await invoke('ping'), { ok: true, value: 'pong' }, how);
      assert.match(await title(), /^● /, how);
    };
    await page.click('.winbutton--close');
    await cancelled('the title bar');
    await menu('file', '終了');
    await cancelled('File > Quit');
    // Closing the tab: the browser's own leave-page question, dismissed.
    const asked = new Promise((resolve) => page.once('dialog', (d) => { resolve(d.type()); void d.dismiss(); }));
    await page.close({ runBeforeUnload: true });
    assert.equal(await asked, 'beforeunload');
    assert.ok(!page.isClosed() && (await marker()), 'the tab stays with its page');
    assert.equal(await text('.tree__row[data-kind="ladder"][data-index="0"] .tree__name'), 'unsavedLadder');
  });

  await step('the page raised no error', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await close();
}
finish();
