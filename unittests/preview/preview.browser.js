// marlo's preview page played with key presses in headless Chromium: a
// 12-track SVCD with a menu of two pages, a timeout and an auto-pause
// (authored here with orvalen), and a VCD 2.0 menu with selection areas
// (tennick, unittests/data/marlo_menu.xml).  Run by browser.sh.
'use strict';
const test = require ('node:test');
const assert = require ('node:assert');
const { execFileSync } = require ('node:child_process');
const fs = require ('node:fs');
const os = require ('node:os');
const path = require ('node:path');
const puppeteer = require ('puppeteer-core');

const env = process.env;
const SPEED = 8;

function launch (work)
{
  return puppeteer.launch ({
    executablePath: env.CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--autoplay-policy=no-user-gesture-required',
           '--user-data-dir=' + path.join (work, 'profile')],
  });
}

/* The page with its trace: waits for lines to come. */
class Preview {
  constructor (page) { this.page = page; this.seen = 0; this.errors = []; }

  static async open (browser, dir, speed)
  {
    const page = await browser.newPage ();
    const p = new Preview (page);
    page.on ('pageerror', e => p.errors.push ('page error: ' + e.message));
    page.on ('console', m => { if (m.type () === 'error') p.errors.push ('console: ' + m.text ()); });
    page.on ('requestfailed', r => p.errors.push ('failed: ' + r.url ()));
    await page.goto ('file://' + dir + '/preview.html?speed=' + (speed || SPEED));
    return p;
  }

  lines () { return this.page.$$eval ('#trace li', l => l.map (x => x.textContent)); }

  /* The first line after those already seen that matches `pattern';
     the lines up to it count as seen. */
  async expect (pattern, timeout_ms)
  {
    const until = Date.now () + (timeout_ms || 15000);
    for (;;)
      {
        const lines = await this.lines ();
        for (let i = this.seen; i < lines.length; i++)
          if (pattern.test (lines[i]))
            {
              this.seen = i + 1;
              return lines[i];
            }
        if (Date.now () > until)
          assert.fail (pattern + ' did not come; the trace after line ' + this.seen + ':\n'
                       + lines.slice (this.seen).join ('\n'));
        await new Promise (r => setTimeout (r, 50));
      }
  }

  state () { return this.page.evaluate (() => window.preview.player.state); }

  async press (keys)
  {
    for (const k of keys)
      await this.page.keyboard.press (k);
  }
}

function svcd_disc (work)
{
  const stream = path.join (env.TEST_DATA, 'svcd_pal.mpg');
  const tracks = Array.from ({ length: 12 }, () => stream);
  execFileSync (env.ORVALEN, ['-q', '-t', 'svcd', '-o', path.join (work, 'svcd'), '--menu',
                              '--menu-timeout=120', '--pause=3:1', ...tracks]);
  const dir = path.join (env.ARTIFACTS, 'svcd_preview');
  fs.rmSync (dir, { recursive: true, force: true });
  execFileSync (env.MARLO, ['--html=' + dir, path.join (work, 'svcd.cue')], { stdio: 'pipe' });
  return dir;
}

test ('a 12-track SVCD: every number on both menu pages, the auto-pause, the timeout', { timeout: 600000 }, async () => {
  const work = fs.mkdtempSync (path.join (os.tmpdir (), 'strand-preview-'));
  const dir = svcd_disc (work);
  for (let t = 1; t <= 12; t++)
    assert.ok (fs.existsSync (path.join (dir, 'track-' + t + '.webm')), 'track-' + t + '.webm');
  const browser = await launch (work);
  try
    {
      const p = await Preview.open (browser, dir);
      await p.expect (/^list-1 selection: shows segment-1 \(still\)$/);
      /* tracks 1 to 9 are on the first page (list-1), 10 to 12 on the second (list-2) */
      const page_of = n => (n <= 9 ? 'list-1' : 'list-2');
      for (const page of ['list-1', 'list-2'])
        for (let n = 1; n <= 12; n++)
          {
            if ((await p.state ()).list !== page)
              {
                await p.press ([page === 'list-2' ? 'ArrowRight' : 'ArrowLeft']);
                await p.expect (new RegExp ('^key (next|previous): list-[12] -> ' + page + '$'));
                await p.expect (new RegExp ('^' + page + ' selection: shows segment-'));
              }
            const list = 'list-' + (n + 2);
            /* 1 could begin 10, 11 or 12: it needs enter; the others go at once */
            await p.press (n === 1 ? ['1', 'Enter'] : String (n).split (''));
            await p.expect (new RegExp ('^key ' + n + ': selection ' + n + ': ' + page + ' -> ' + list + '$'));
            await p.expect (new RegExp ('^' + list + ' item 1: plays track-' + n + '$'));
            /* (the track may have played already: its video stays loaded) */
            assert.equal (await p.page.$eval ('#video', v => v.getAttribute ('src')),
                          'track-' + n + '.webm');
            if (n === 3)
              {
                await p.expect (/^auto-pause in track-3 at 1(\.\d+)? s: paused until play$/);
                await new Promise (r => setTimeout (r, 1000));
                const held = await p.page.evaluate (() => ({
                  phase: window.preview.player.state.phase, paused: document.getElementById ('video').paused,
                }));
                assert.deepEqual (held, { phase: 'paused', paused: true }, 'stays at the pause');
                await p.press ([' ']);
                await p.expect (/^key play: track-3 plays on after the auto-pause$/);
              }
            await p.expect (new RegExp ('^end of track-' + n + '$'));
            await p.expect (new RegExp ('^end of ' + list + ': ' + list + ' -> ' + page_of (n) + '$'));
          }
      assert.deepEqual (p.errors, []);
      await p.page.screenshot ({ path: path.join (env.ARTIFACTS, 'svcd_preview.png') });
      await p.page.close ();
      /* nobody chooses: after 120 s (16 times as fast) the first track plays */
      const q = await Preview.open (browser, dir, 16);
      await q.expect (/^list-1 selection: shows segment-1 \(still\)$/);
      await q.expect (/^timeout after 120 s: list-1 -> list-3$/, 120 / 16 * 1000 + 15000);
      await q.expect (/^list-3 item 1: plays track-1$/);
      assert.deepEqual (q.errors, []);
    }
  finally
    {
      await browser.close ();
      fs.rmSync (work, { recursive: true, force: true });
    }
});

test ('a VCD 2.0 menu: a click in a selection area plays its track; stills only', async () => {
  const work = fs.mkdtempSync (path.join (os.tmpdir (), 'strand-preview-'));
  execFileSync (env.TENNICK, ['-q', '--build', path.join (env.TEST_DATA, 'marlo_menu.xml'), '-o',
                              path.join (work, 'menu')], { stdio: 'pipe' });
  const dir = path.join (work, 'report');
  execFileSync (env.MARLO, ['--html=' + dir, '--preview=stills', path.join (work, 'menu.cue')],
                { stdio: 'pipe' });
  assert.deepEqual (fs.readdirSync (dir).filter (f => f.endsWith ('.webm')), []);
  const browser = await launch (work);
  try
    {
      const p = await Preview.open (browser, dir, 1);
      await p.expect (/^list-1 selection: shows segment-1 \(still\)$/);
      /* area 2 spans x 135-245, y 20-200 of 255 */
      const box = await (await p.page.$ ('#areas')).boundingBox ();
      await p.page.mouse.click (box.x + box.width * 190 / 255, box.y + box.height * 100 / 255);
      await p.expect (/^area 2: selection 2: list-1 -> list-3$/);
      await p.expect (/^list-3 item 1: plays track-2$/);
      assert.equal (await p.page.$eval ('#picture', i => i.getAttribute ('src')), 'track-2.png');
      await p.expect (/^end of list-3: list-3 -> list-1$/);
      await p.press (['Backspace']);
      await p.expect (/^key return: list-1 \(selection list\) has no return list$/);
      assert.deepEqual (p.errors, []);
    }
  finally
    {
      await browser.close ();
      fs.rmSync (work, { recursive: true, force: true });
    }
});
