// The playback-control interpreter of the preview (marlo's assets/player.js)
// on disc reports shaped as `marlo --json' writes them, built here: a table
// of discs and what a viewer does, and where the player goes and why.
//   node --test unittests/preview/player.test.js
'use strict';
const test = require ('node:test');
const assert = require ('node:assert');
const path = require ('node:path');

const { Player, FOREVER } = require (path.join (__dirname, '../../frontends/cli/marlo/assets/player.js'));

/* ---- a disc report, as marlo --json gives it ------------------------- */

function track (n, duration, entries)
{
  return { id: 'track-' + n, number: n, duration, entries: entries || ['entry-' + n] };
}

function play (id, items, links)
{
  return {
    id, kind: 'play', lid: Number (id.split ('-')[1]), play: Object.assign ({
      items, previous: null, next: null, return: null, wait: 0, wait_forever: false,
      auto_pause_wait: null, auto_pause_wait_forever: true,
    }, links || {}), selection: null,
  };
}

function selection (id, targets, more)
{
  const base = (more && more.base) || 1;
  const sel = Object.assign ({
    item: 'segment-1', rejected: false, base, count: targets.length, previous: null, next: null,
    return: null, default: null, multi_default: false, timeout: null, timeout_wait: null,
    timeout_wait_forever: true, loop_count: 1, loop_forever: false, jump_delayed: false,
    key_areas: null,
    selections: targets.map ((t, i) => ({ number: base + i, target: t, area: null })),
  }, more || {});
  return { id, kind: 'selection', lid: Number (id.split ('-')[1]), play: null, selection: sel };
}

function end (id) { return { id, kind: 'end', lid: Number (id.split ('-')[1]), play: null, selection: null }; }

function disc (lists, more)
{
  more = more || {};
  const tracks = more.tracks || [track (1, 3), track (2, 4), track (3, 5)];
  const entries = more.entries || tracks.map (t => ({ id: 'entry-' + t.number, number: t.number,
                                                      track: t.id, time: 0 }));
  return {
    schema_version: 1, source: 'test.cue', tracks, entries,
    segments: more.segments || [{ id: 'segment-1', number: 1, continues: false, kind: 'still', duration: null },
                                { id: 'segment-2', number: 2, continues: false, kind: 'motion', duration: 2 }],
    playback_control: lists ? { lists, extended_lists: more.extended || null } : null,
  };
}

/* A menu of the three tracks: list-1 selects list-2..4, which play a track
   each and come back. */
function menu (more, play_links)
{
  const links = Object.assign ({ next: 'list-1', return: 'list-1' }, play_links || {});
  return disc ([selection ('list-1', ['list-2', 'list-3', 'list-4'], more),
                play ('list-2', ['track-1'], links), play ('list-3', ['track-2'], links),
                play ('list-4', ['track-3'], links), end ('list-5')]);
}

/* ---- the cases -------------------------------------------------------- */

/* Runs `steps' on a player of `report': each step a key ('2', 'next'),
   a click ({ click: [x, y] }), 'ended', 'timer' (the wait the player asked
   for is over), or { pause: seconds } (an auto-pause point reached). */
function run (report, steps, options)
{
  const p = new Player (report, options);
  p.start ();
  for (const s of steps)
    {
      if (s === 'ended')
        p.ended (p.state.play_serial);
      else if (s === 'timer')
        {
          assert.ok (p.state.wait, 'a wait to be over: ' + JSON.stringify (p.state));
          p.timer (p.state.wait.serial);
        }
      else if (typeof s === 'object' && s.click)
        p.click (s.click[0], s.click[1]);
      else if (typeof s === 'object' && 'pause' in s)
        p.auto_pause (s.pause, p.state.play_serial);
      else
        p.press (s);
    }
  return p;
}

const CASES = [
  {
    name: 'a number chooses its selection; the track plays, then the next list',
    report: menu (),
    steps: ['2'],
    want: { list: 'list-3', item: 'track-2', phase: 'playing' },
    trace: [/^key 2: selection 2: list-1 -> list-3$/, /^list-3 item 1: plays track-2$/],
  },
  {
    name: 'after the item the play list goes on to its next list',
    report: menu (),
    steps: ['2', 'ended'],
    want: { list: 'list-1', item: 'segment-1', phase: 'waiting' },
    trace: [/^end of track-2$/, /^end of list-3: list-3 -> list-1$/],
  },
  {
    name: 'numbers from the base selection number: 5 is the first',
    report: menu ({ base: 5 }),
    steps: ['4', '8', '5'],
    want: { list: 'list-2', item: 'track-1' },
    trace: [/^key 4: list-1 has no selection 4 \(5-7\)$/, /^key 8: list-1 has no selection 8 \(5-7\)$/,
            /^key 5: selection 5: list-1 -> list-2$/],
  },
  {
    name: 'two digits when more than nine selections: 1 waits for the next digit',
    report: disc ([selection ('list-1', Array.from ({ length: 12 }, (_, i) => 'list-' + (i + 2)))]
                  .concat (Array.from ({ length: 12 }, (_, i) => play ('list-' + (i + 2), ['track-1'])))),
    steps: ['1', '2'],
    want: { list: 'list-13' },
    trace: [/^key 12: selection 12: list-1 -> list-13$/],
  },
  {
    name: 'one digit and enter when a second digit could follow',
    report: disc ([selection ('list-1', Array.from ({ length: 12 }, (_, i) => 'list-' + (i + 2)))]
                  .concat (Array.from ({ length: 12 }, (_, i) => play ('list-' + (i + 2), ['track-1'])))),
    steps: ['1', 'enter'],
    want: { list: 'list-2', digits: '' },
  },
  {
    name: 'a click in a selection area chooses it; outside every area nothing',
    report: menu ({ key_areas: { previous: null, next: { x1: 200, y1: 200, x2: 250, y2: 250 },
                                 return: null, default: null },
                    next: 'list-5',
                    selections: [{ number: 1, target: 'list-2', area: { x1: 0, y1: 0, x2: 80, y2: 100 } },
                                 { number: 2, target: 'list-3', area: { x1: 90, y1: 0, x2: 170, y2: 100 } },
                                 { number: 3, target: 'list-4', area: null }] }),
    steps: [{ click: [120, 150] }, { click: [127, 50] }],
    want: { list: 'list-3', item: 'track-2' },
    trace: [/^click at \(120, 150\): no area there$/, /^area 2: selection 2: list-1 -> list-3$/],
  },
  {
    name: 'a click in the area of the next key goes to the next list',
    report: menu ({ key_areas: { previous: null, next: { x1: 200, y1: 200, x2: 250, y2: 250 },
                                 return: null, default: null },
                    next: 'list-5' }),
    steps: [{ click: [220, 210] }],
    want: { list: 'list-5', phase: 'stopped' },
    trace: [/^area next: list-1 -> list-5$/, /^list-5: end list, the disc stops$/],
  },
  {
    name: 'the timeout: the still shows, the wait runs out, the timeout list plays',
    report: menu ({ timeout: 'list-4', timeout_wait: 5, timeout_wait_forever: false }),
    steps: ['timer'],
    want: { list: 'list-4', item: 'track-3' },
    trace: [/^list-1 selection: shows segment-1 \(still\)$/, /^timeout after 5 s: list-1 -> list-4$/],
    check: p => assert.equal (p.trace.find (r => r.why === 'timeout').to, 'list-4'),
  },
  {
    name: 'a timeout wait of forever: the menu waits',
    report: menu ({ timeout: 'list-4' }),
    steps: [],
    want: { list: 'list-1', phase: 'waiting' },
    check: p => assert.equal (p.state.wait.seconds, FOREVER),
  },
  {
    name: 'loops: a moving item played three times before the timeout wait',
    report: menu ({ item: 'segment-2', loop_count: 3, timeout: 'list-5', timeout_wait: 2,
                    timeout_wait_forever: false }),
    steps: ['ended', 'ended'],
    want: { list: 'list-1', item: 'segment-2', phase: 'playing' },
    check: p => {
      assert.equal (p.trace.filter (r => r.why === 'loop').length, 2);
      p.ended (p.state.play_serial);
      assert.equal (p.state.phase, 'waiting');
      assert.equal (p.state.wait.seconds, 2);
      p.timer (p.state.wait.serial);
      assert.equal (p.state.list, 'list-5');
    },
  },
  {
    name: 'an endless loop never times out',
    report: menu ({ item: 'segment-2', loop_forever: true, loop_count: null, timeout: 'list-5',
                    timeout_wait: 2, timeout_wait_forever: false }),
    steps: ['ended', 'ended', 'ended', 'ended'],
    want: { list: 'list-1', item: 'segment-2', phase: 'playing', wait: null },
  },
  {
    name: 'delayed jump timing: the choice is taken when the item has played',
    report: menu ({ item: 'segment-2', jump_delayed: true }),
    steps: ['3'],
    want: { list: 'list-1', item: 'segment-2' },
    check: p => {
      p.ended (p.state.play_serial);
      assert.equal (p.state.list, 'list-4');
    },
  },
  {
    name: 'the end list stops the disc; play starts it again',
    report: menu ({ next: 'list-5' }),
    steps: ['next'],
    want: { list: 'list-5', item: null, phase: 'stopped' },
    check: p => {
      p.press ('play');
      assert.equal (p.state.list, 'list-1');
    },
  },
  {
    name: 'a list pointing at itself plays again; no step runs away',
    report: disc ([play ('list-1', ['track-1'], { next: 'list-1' })]),
    steps: ['ended', 'ended'],
    want: { list: 'list-1', item: 'track-1', phase: 'playing' },
    trace: [/^end of list-1: list-1 -> list-1$/],
  },
  {
    name: 'a list pointing at itself with nothing to wait for: the player waits for a key',
    report: disc ([selection ('list-1', [], { item: null, timeout: 'list-1', timeout_wait: 0,
                                              timeout_wait_forever: false })]),
    steps: [],
    want: { list: 'list-1', phase: 'waiting' },
    trace: [/^list-1 goes round without anything to play or wait for: waits for a key$/],
  },
  {
    name: 'a missing list is reported, not followed',
    report: menu ({ selections: [{ number: 1, target: 'list-9', area: null },
                                 { number: 2, target: null, area: null },
                                 { number: 3, target: 'list-4', area: null }] }),
    steps: ['1', '2'],
    want: { list: 'list-1', item: 'segment-1' },
    trace: [/^key 1: selection 1: list-9 is not on the disc, not followed$/,
            /^key 2: selection 2 of list-1 is disabled or leads nowhere$/],
    check: p => assert.deepEqual (p.trace.filter (r => r.why === 'missing').map (r => r.to), ['list-9']),
  },
  {
    name: 'a missing item is reported and left out; the list goes on',
    report: disc ([play ('list-1', ['track-7', 'track-2'], { next: 'list-2' }), end ('list-2')]),
    steps: [],
    want: { list: 'list-1', item: 'track-2', phase: 'playing' },
    trace: [/^list-1 item 1: track-7 is not on the disc, not played$/, /^list-1 item 2: plays track-2$/],
  },
  {
    name: 'a next list that is missing stops the disc at the end of the list',
    report: disc ([play ('list-1', ['track-1'], { next: 'list-8' })]),
    steps: ['ended'],
    want: { phase: 'stopped' },
    trace: [/^end of list-1: list-8 is not on the disc, not followed$/],
  },
  {
    name: 'wait times and auto-pauses of a play list',
    report: disc ([play ('list-1', ['track-1', 'segment-1'], { wait: 3, auto_pause_wait: 2,
                                                              auto_pause_wait_forever: false,
                                                              next: 'list-2' }),
                   end ('list-2')]),
    options: { pauses: { 'track-1': [1.5] } },
    steps: [{ pause: 1.5 }],
    want: { item: 'track-1', phase: 'paused', auto_paused: true },
    trace: [/^auto-pause in track-1 at 1.5 s: paused for 2 s$/],
    check: p => {
      assert.deepEqual (p.state.pauses, [1.5]);
      assert.equal (p.state.wait.seconds, 2);
      p.timer (p.state.wait.serial);          // the pause is over
      assert.equal (p.state.phase, 'playing');
      p.ended (p.state.play_serial);          // then the wait after the item
      assert.equal (p.state.wait.seconds, 3);
      p.timer (p.state.wait.serial);          // the still, shown for the wait time
      assert.equal (p.state.item, 'segment-1');
      assert.equal (p.state.wait.seconds, 3);
      p.timer (p.state.wait.serial);
      assert.equal (p.state.list, 'list-2');
    },
  },
  {
    name: 'an auto-pause without limit holds until play',
    report: disc ([play ('list-1', ['track-1'], { next: 'list-2' }), end ('list-2')]),
    steps: [{ pause: 1 }],
    want: { phase: 'paused' },
    check: p => {
      assert.equal (p.state.wait.seconds, FOREVER); // never timed by the driver
      p.press ('play');
      assert.equal (p.state.phase, 'playing');
      assert.match (p.trace.at (-1).text, /^key play: track-1 plays on after the auto-pause$/);
    },
  },
  {
    name: 'return, next and previous follow their links; a link the list lacks is said so',
    report: menu ({ return: 'list-5' }, { previous: 'list-3' }),
    steps: ['1', 'previous', 'return', 'default'],
    want: { list: 'list-1' },
    trace: [/^key previous: list-2 -> list-3$/, /^key return: list-3 -> list-1$/,
            /^key default: list-1 has no default list$/],
  },
  {
    name: 'the default selection',
    report: menu ({ default: 'list-3' }),
    steps: ['default'],
    want: { list: 'list-3' },
  },
  {
    name: 'multi-default: the default follows the entry played',
    report: disc ([selection ('list-1', ['list-2', 'list-3', 'list-4'],
                              { item: 'track-1', multi_default: true, default: null }),
                   play ('list-2', ['track-2']), play ('list-3', ['track-3']), end ('list-4')],
                  { tracks: [track (1, 30, ['entry-1', 'entry-2', 'entry-3']), track (2, 3, []), track (3, 3, [])],
                    entries: [{ id: 'entry-1', track: 'track-1', time: 0 },
                              { id: 'entry-2', track: 'track-1', time: 10 },
                              { id: 'entry-3', track: 'track-1', time: 20 }] }),
    steps: [],
    want: { list: 'list-1', item: 'track-1' },
    check: p => {
      p.press ('default', 12.5);
      assert.equal (p.state.list, 'list-3');
    },
  },
  {
    name: 'digits in a play list are no selection',
    report: menu (),
    steps: ['1', '2'],
    want: { list: 'list-2' },
    trace: [/^key 2: list-2 \(play list\) has no selections$/],
  },
  {
    name: 'without playback control: the tracks in order, numbers choose a track',
    report: disc (null),
    steps: ['ended', '3', 'ended'],
    want: { item: null, phase: 'stopped' },
    trace: [/^plays track-1$/, /^plays track-2$/, /^key 3: track-3$/,
            /^end of the last track: the disc stops$/],
  },
  {
    name: 'an entry plays its track from the entry on',
    report: disc ([play ('list-1', ['entry-4'])],
                  { tracks: [track (1, 30, ['entry-1', 'entry-4'])],
                    entries: [{ id: 'entry-1', track: 'track-1', time: 0 },
                              { id: 'entry-4', track: 'track-1', time: 12.5 }] }),
    steps: [],
    want: { item: 'entry-4', track: 'track-1', from: 12.5 },
  },
  {
    name: 'extended lists give the areas of the standard ones',
    report: disc ([selection ('list-1', ['list-2']), play ('list-2', ['track-1'])],
                  { extended: [Object.assign (selection ('list-1', ['list-2']), { kind: 'extended_selection' }),
                               play ('list-2', ['track-1'])] }),
    steps: [],
    want: { kind: 'extended_selection' },
  },
];

for (const c of CASES)
  test (c.name, () => {
    const p = run (c.report, c.steps, c.options);
    const state = p.state;
    for (const [key, value] of Object.entries (c.want))
      assert.deepEqual (state[key], value, key + ' in ' + JSON.stringify (state) + '\n'
                                             + p.trace.map (r => r.text).join ('\n'));
    for (const pattern of c.trace || [])
      assert.ok (p.trace.some (r => pattern.test (r.text)),
                 pattern + ' not in the trace:\n' + p.trace.map (r => r.text).join ('\n'));
    for (const r of p.trace)
      assert.ok (r.why && r.text && !r.text.includes ('undefined'), JSON.stringify (r));
    if (c.check)
      c.check (p);
  });

test ('stale events are left alone: an old item ending, an old wait', () => {
  const p = new Player (menu ({ timeout: 'list-4', timeout_wait: 5, timeout_wait_forever: false }));
  p.start ();
  const old_wait = p.state.wait.serial;
  p.press ('1');
  const old_play = p.state.play_serial;
  p.timer (old_wait);
  assert.equal (p.state.list, 'list-2');
  p.ended (old_play);
  assert.equal (p.state.list, 'list-1');
  p.ended (old_play);
  assert.equal (p.state.list, 'list-1');
});

test ('every step of a real report has a line; unknown keys are refused', () => {
  const lines = [];
  const p = new Player (menu (), { on_trace: r => lines.push (r.text) });
  p.start ();
  p.press ('fast-forward');
  assert.equal (lines.at (-1), 'key fast-forward: not a key of the remote');
  assert.deepEqual (lines, p.trace.map (r => r.text));
});
