// marlo's HTML report of a 40-song karaoke SVCD (orvalen --menu, made
// here) as headless Chromium shows it: at most three screens tall before
// sections are opened, thumbnails at the 4:3 a player shows (not 480x576
// tall and narrow), the menus one page at a time, the graph readable and
// zoomable with no literal \n in its labels.  Run by browser.sh.
'use strict';
const test = require ('node:test');
const assert = require ('node:assert');
const { execFileSync } = require ('node:child_process');
const fs = require ('node:fs');
const os = require ('node:os');
const path = require ('node:path');
const puppeteer = require ('puppeteer-core');

const env = process.env;
const SCREEN = { width: 1280, height: 800 };

test ('the report of a 40-song karaoke disc', { timeout: 600000 }, async () => {
  const work = fs.mkdtempSync (path.join (os.tmpdir (), 'strand-report-'));
  const browser = await puppeteer.launch ({
    executablePath: env.CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--user-data-dir=' + path.join (work, 'profile')],
  });
  try
    {
      const songs = Array.from ({ length: 40 }, () => path.join (env.TEST_DATA, 'svcd_pal.mpg'));
      execFileSync (env.ORVALEN, ['-q', '-t', 'svcd', '-o', path.join (work, 'karaoke'), '--menu',
                                  '--menu-timeout=60', ...songs], { stdio: 'pipe' });
      const dir = path.join (env.ARTIFACTS, 'karaoke_report');
      fs.rmSync (dir, { recursive: true, force: true });
      execFileSync (env.MARLO, ['--html=' + dir, '--preview=none', path.join (work, 'karaoke.cue')],
                    { stdio: 'pipe' });

      const page = await browser.newPage ();
      const errors = [];
      page.on ('pageerror', e => errors.push (e.message));
      page.on ('console', m => { if (m.type () === 'error') errors.push (m.text ()); });
      await page.setViewport (SCREEN);
      await page.goto ('file://' + dir + '/index.html', { waitUntil: 'load' });
      await page.screenshot ({ path: path.join (env.ARTIFACTS, 'karaoke_report.png'), fullPage: true });

      const tall = await page.evaluate (() => document.documentElement.scrollHeight);
      assert.ok (tall <= 3 * SCREEN.height, 'the page is ' + tall + ' px tall');

      /* 40 tracks, each thumbnail loaded, stored and shown at 4:3 */
      const thumbs = await page.$$eval ('#tracks img', l => l.map (i => ({
        natural: i.naturalWidth / i.naturalHeight, shown: i.width / i.height, loaded: i.complete && i.naturalWidth > 0,
      })));
      assert.equal (thumbs.length, 40);
      for (const t of thumbs)
        {
          assert.ok (t.loaded);
          assert.ok (Math.abs (t.natural - 4 / 3) < 0.02, 'stored ' + t.natural);
          assert.ok (Math.abs (t.shown - 4 / 3) < 0.05, 'shown ' + t.shown);
        }

      /* the menus: one page at a time, next shows the second */
      const visible = () => page.$$eval ('.menu-page', l => l.filter (f => !f.hidden).map (f => f.dataset.list));
      const pages = await page.$$eval ('.menu-page', l => l.length);
      assert.ok (pages >= 2, pages + ' menu pages');
      assert.deepEqual (await visible (), ['list-1']);
      await page.click ('.pager button[data-step="1"]');
      assert.deepEqual (await visible (), ['list-2']);
      await page.click ('.pager button[data-step="-1"]');
      assert.deepEqual (await visible (), ['list-1']);

      /* the graph: labels of two lines without a literal \n, a readable size at
         the start, and the zoom buttons change what is in sight */
      const texts = await page.$$eval ('div.graph svg text', l => l.map (t => t.textContent));
      assert.ok (texts.includes ('list 1'), 'list 1 among ' + texts.slice (0, 5));
      assert.ok (!texts.some (t => t.includes ('\\n')), 'no literal \\n');
      const label = await page.$$eval ('div.graph svg text', l => {
        const t = l.find (x => x.textContent === 'list 1');
        return t.getBoundingClientRect ().height;
      });
      assert.ok (label >= 8, 'list 1 is ' + label + ' px tall');
      const box = () => page.$eval ('div.graph svg', s => s.getAttribute ('viewBox'));
      const before = await box ();
      await page.click ('div.graph [data-zoom="in"]');
      const zoomed = (await box ()).split (' ').map (Number);
      assert.ok (zoomed[2] < Number (before.split (' ')[2]), before + ' then ' + zoomed);

      /* sections open: the tracks table is there when asked for */
      await page.click ('#tracks summary');
      assert.ok (await page.$eval ('#tracks details', d => d.open));
      assert.deepEqual (errors, []);
    }
  finally
    {
      await browser.close ();
      fs.rmSync (work, { recursive: true, force: true });
    }
});
