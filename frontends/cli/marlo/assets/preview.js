/* The preview page (preview.html, written by marlo --html): plays the disc
   through player.js as a player does.  The disc's report and what marlo
   made of its items (a WebM of each track and moving segment, a PNG of
   each still, the auto-pause points) are in the page itself, in the JSON
   element #disc; everything is read from files beside the page, so it
   works from file:// with no server and no network.

   An item without a WebM (--preview=stills or none) plays on a clock of
   its own over its picture or its name, as long as the report says it
   lasts.  ?speed=N (up to 16) runs the pictures and every wait N times as
   fast: for a quick look, and for the tests. */
(function () {
  'use strict';

  const data = JSON.parse (document.getElementById ('disc').textContent);
  const params = new URLSearchParams (location.search);
  const speed = Math.min (16, Math.max (0.25, parseFloat (params.get ('speed')) || 1));
  const DIGIT_WAIT_MS = 2000; /* a number of two digits is typed within this */

  const $ = id => document.getElementById (id);
  const screen = $ ('screen'), video = $ ('video'), picture = $ ('picture');
  const caption = $ ('caption'), areas = $ ('areas'), trace = $ ('trace');
  const status = $ ('status'), clock_text = $ ('clock');

  function add_trace (record)
  {
    const li = document.createElement ('li');
    li.textContent = record.text;
    li.dataset.why = record.why;
    if (record.list)
      li.dataset.list = record.list;
    if (record.item)
      li.dataset.item = record.item;
    trace.appendChild (li);
    trace.scrollTop = trace.scrollHeight;
  }

  const player = new VcdPlayer.Player (data.report, { pauses: data.pauses || {},
                                                      on_trace: add_trace });

  /* ---- the item shown: a video, or a clock over a picture ----------- */

  let shown = { serial: -1, item: null, media: null, from: 0, duration: 0, pauses: [] };
  let clock = { time: 0, running: false, last: 0 }; /* items without a video */
  let timed_wait = -1, wait_timer = null, digit_timer = null;

  function media_of (state)
  {
    const m = data.media || {};
    return m[state.track || state.item] || m[state.item] || {};
  }

  function item_duration (state)
  {
    const item = player.items.get (state.item);
    return item ? Math.max (0, (item.duration || 0) - (item.from || 0)) : 0;
  }

  function now ()
  {
    if (shown.media === 'video')
      return video.currentTime;
    return shown.from + clock.time;
  }

  function load (state)
  {
    shown = { serial: state.play_serial, item: state.item, from: state.from,
              duration: item_duration (state), pauses: state.pauses.slice (), media: null };
    clock = { time: 0, running: false, last: performance.now () };
    const m = media_of (state);
    video.hidden = picture.hidden = caption.hidden = true;
    if (!state.item)
      {
        video.removeAttribute ('src');
        video.load ();
        caption.textContent = state.phase === 'stopped' ? 'stopped' : '';
        caption.hidden = false;
        return;
      }
    if (state.motion && m.video)
      {
        shown.media = 'video';
        video.hidden = false;
        const src = m.video;
        if (video.getAttribute ('src') !== src)
          video.src = src;
        video.playbackRate = speed;
        const seek = () => { video.currentTime = state.from; };
        if (video.readyState >= 1)
          seek ();
        else
          video.addEventListener ('loadedmetadata', seek, { once: true });
        return;
      }
    shown.media = state.motion ? 'clock' : 'still';
    if (m.picture && data.mode !== 'none')
      {
        picture.src = m.picture;
        picture.hidden = false;
      }
    else
      {
        caption.textContent = state.item;
        caption.hidden = false;
      }
    video.pause ();
  }

  function play_video ()
  {
    video.playbackRate = speed;
    const p = video.play ();
    if (p && p.catch)
      p.catch (err => {
        if (err && err.name === 'NotAllowedError' && !video.muted)
          {
            /* no sound before the first click: plays muted meanwhile */
            video.muted = true;
            $ ('sound').hidden = false;
            play_video ();
          }
      });
  }

  /* Shows what the player's state says. */
  function sync ()
  {
    const state = player.state;
    if (state.play_serial !== shown.serial)
      load (state);
    const running = state.phase === 'playing' && state.motion && state.item;
    if (shown.media === 'video')
      {
        if (running && video.paused)
          play_video ();
        else if (!running && !video.paused)
          video.pause ();
      }
    else if (running !== clock.running)
      {
        clock.running = running;
        clock.last = performance.now ();
      }
    if (state.wait && state.wait.serial !== timed_wait)
      {
        clearTimeout (wait_timer);
        timed_wait = state.wait.serial;
        if (isFinite (state.wait.seconds))
          {
            const serial = state.wait.serial;
            wait_timer = setTimeout (() => {
              player.timer (serial);
              sync ();
            }, state.wait.seconds * 1000 / speed);
          }
      }
    clearTimeout (digit_timer);
    if (state.digits)
      digit_timer = setTimeout (() => {
        player.commit_digits ();
        sync ();
      }, DIGIT_WAIT_MS);
    draw_areas (state);
    const wait = state.wait ? (isFinite (state.wait.seconds) ? state.wait.seconds + ' s'
                                                            : 'until a key')
                            : '';
    status.textContent = [state.list || '', state.item ? state.item : '', state.phase,
                          state.phase === 'waiting' || state.auto_paused ? wait : '',
                          state.digits ? 'number: ' + state.digits + '_' : '']
                           .filter (Boolean).join (' \u00b7 ');
    screen.dataset.phase = state.phase;
    screen.dataset.list = state.list || '';
    screen.dataset.item = state.item || '';
  }

  let drawn_areas = '';
  function draw_areas (state)
  {
    const key = JSON.stringify (state.areas);
    if (key === drawn_areas)
      return;
    drawn_areas = key;
    areas.textContent = '';
    for (const a of state.areas)
      {
        const b = document.createElement ('div');
        b.className = 'area';
        b.style.left = (a.x1 / 255 * 100) + '%';
        b.style.top = (a.y1 / 255 * 100) + '%';
        b.style.width = ((a.x2 - a.x1) / 255 * 100) + '%';
        b.style.height = ((a.y2 - a.y1) / 255 * 100) + '%';
        b.textContent = a.key || a.number;
        b.title = (a.key ? a.key : 'selection ' + a.number) + (a.target ? ' \u2192 ' + a.target : '');
        areas.appendChild (b);
      }
  }

  /* ---- the clock: item time, auto-pauses, ends ---------------------- */

  function tick ()
  {
    const t = performance.now ();
    if (clock.running)
      {
        clock.time += (t - clock.last) / 1000 * speed;
        clock.last = t;
      }
    const state = player.state;
    if (state.play_serial === shown.serial && state.phase === 'playing' && shown.item)
      {
        const at = now ();
        while (shown.pauses.length && shown.pauses[0] <= at)
          {
            const p = shown.pauses.shift ();
            player.auto_pause (p, shown.serial);
            if (shown.media === 'video')
              video.currentTime = Math.min (video.currentTime, p);
            sync ();
            if (player.state.phase !== 'playing')
              break;
          }
        if (shown.media === 'clock' && clock.time >= shown.duration)
          {
            player.ended (shown.serial);
            sync ();
          }
      }
    clock_text.textContent = shown.item ? now ().toFixed (1) + ' s' : '';
  }

  video.addEventListener ('ended', () => {
    player.ended (shown.serial);
    sync ();
  });

  /* ---- the remote and the keyboard ---------------------------------- */

  const KEYBOARD = { Enter: 'enter', ArrowRight: 'next', n: 'next', ArrowLeft: 'previous',
                     p: 'previous', Backspace: 'return', r: 'return', d: 'default', ' ': 'play',
                     k: 'play' };

  function press (key)
  {
    player.press (key, shown.item ? now () : undefined);
    sync ();
  }

  document.addEventListener ('keydown', e => {
    if (e.altKey || e.ctrlKey || e.metaKey)
      return;
    const key = /^[0-9]$/.test (e.key) ? e.key : KEYBOARD[e.key];
    if (!key)
      return;
    e.preventDefault ();
    press (key);
  });

  for (const b of document.querySelectorAll ('#remote button[data-key]'))
    b.addEventListener ('click', () => press (b.dataset.key));

  areas.addEventListener ('click', e => {
    const r = areas.getBoundingClientRect ();
    const x = Math.round ((e.clientX - r.left) / r.width * 255);
    const y = Math.round ((e.clientY - r.top) / r.height * 255);
    if (video.muted)
      {
        video.muted = false;
        $ ('sound').hidden = true;
      }
    player.click (Math.max (0, Math.min (255, x)), Math.max (0, Math.min (255, y)));
    sync ();
  });

  $ ('restart').addEventListener ('click', () => {
    trace.textContent = '';
    player.start ();
    sync ();
  });

  window.preview = { player, speed, sync };
  player.start ();
  sync ();
  /* a timer rather than animation frames: those stop in a hidden tab */
  setInterval (tick, 40);
}) ();
