/* The playback control of a Video CD as a player runs it, over marlo's disc
   report (marlo --json): play lists, selection lists and end lists linked
   by their ids ("list-3"), the items they play ("track-2", "entry-4",
   "segment-1").  No clock and no pictures of its own: whoever drives it
   (preview.js in the browser, the tests in Node) shows what `state' says
   and tells it what happens — a key, a click on the picture, the end of
   the item, an auto-pause point reached, a wait that is over.

   Every step goes to `trace': one record a step, with the reason the
   player moved ("key", "area", "timeout", "end", "wait", "auto-pause",
   "start") and a line for people.  A link to a list or an item the disc
   does not have is reported ("missing") and never followed.

   Loaded as a classic script (window.VcdPlayer) or required from Node. */
(function (root, factory) {
  if (typeof module === 'object' && module.exports)
    module.exports = factory();
  else
    root.VcdPlayer = factory();
}) (typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  const FOREVER = Infinity;
  /* lists entered in a row without an event from outside */
  const MAX_STEPS = 64;
  const KEYS = ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'enter', 'next', 'previous',
                'return', 'default', 'play'];

  function seconds (s) { return s === FOREVER ? 'forever' : (Math.round (s * 100) / 100) + ' s'; }

  /* A wait as the report gives it: seconds, or null with the _forever flag. */
  function wait_of (body, key)
  {
    if (body[key + '_forever'])
      return FOREVER;
    return typeof body[key] === 'number' && body[key] > 0 ? body[key] : 0;
  }

  class Player {
    /* `report': marlo's JSON document.  `options.pauses': auto-pause
       points, seconds into each item ({"track-3": [1.5]}), found where the
       items were read. */
    constructor (report, options)
    {
      options = options || {};
      this.report = report;
      this.pauses = options.pauses || {};
      this.trace = [];
      this.on_trace = options.on_trace || null;
      this.items = new Map ();
      for (const t of report.tracks || [])
        this.items.set (t.id, { id: t.id, track: t.id, from: 0, motion: true,
                                duration: t.duration || 0 });
      for (const e of report.entries || [])
        {
          const track = e.track && this.items.get (e.track);
          this.items.set (e.id, { id: e.id, track: e.track, from: e.time || 0, motion: true,
                                  duration: track ? track.duration : 0, missing_track: !track });
        }
      for (const s of report.segments || [])
        this.items.set (s.id, { id: s.id, track: null, from: 0, motion: s.kind !== 'still',
                                duration: s.duration || 0 });
      /* each list once, in its extended form where that has the areas */
      this.lists = new Map ();
      this.order = [];
      const pbc = report.playback_control;
      if (pbc && Array.isArray (pbc.lists))
        {
          const extended = new Map ();
          for (const l of pbc.extended_lists || [])
            extended.set (l.id, l);
          for (const l of pbc.lists)
            {
              const x = extended.get (l.id);
              const list = x && x.selection && l.selection ? x : l;
              this.lists.set (l.id, list);
              this.order.push (l.id);
            }
        }
      this.pbc = this.lists.size > 0;
      this.tracks = (report.tracks || []).map (t => t.id);
      this._reset ();
    }

    _reset ()
    {
      this.list = null;       /* the list played (PBC) */
      this.track_index = -1;  /* the track played (without PBC) */
      this.index = 0;         /* the item of a play list */
      this.loops_left = 0;
      this.item = null;       /* what is shown: an entry of this.items, or null */
      this.phase = 'stopped'; /* playing, waiting, paused, stopped */
      this.auto_paused = false;
      this.wait = null;       /* { seconds, serial, then } while waiting */
      this.delayed = null;    /* a selection waiting for the end of the item */
      this.digits = '';
      this.play_serial = 0;
      this.wait_serial = 0;
      this.steps = 0;
    }

    /* What to show: the item (its id, the time to start from, whether it
       moves), the phase, the wait the driver times (`wait.seconds', to be
       answered with timer(wait.serial)), the digits typed so far. */
    get state ()
    {
      return {
        list: this.list ? this.list.id : null,
        kind: this.list ? this.list.kind : null,
        item: this.item ? this.item.id : null,
        track: this.item ? this.item.track : null,
        from: this.item ? this.item.from : 0,
        motion: this.item ? this.item.motion : false,
        pauses: this.item ? this._pauses_of (this.item) : [],
        phase: this.phase,
        auto_paused: this.auto_paused,
        wait: this.wait ? { seconds: this.wait.seconds, serial: this.wait.serial } : null,
        play_serial: this.play_serial,
        digits: this.digits,
        selections: this._selection () ? this._selection ().selections : [],
        areas: this._areas (),
      };
    }

    _note (why, text, extra)
    {
      const record = Object.assign ({ why, text, list: this.list ? this.list.id : null,
                                      item: this.item ? this.item.id : null },
                                    extra || {});
      this.trace.push (record);
      if (this.on_trace)
        this.on_trace (record);
    }

    _selection () { return this.list && this.list.selection ? this.list.selection : null; }

    _areas ()
    {
      const sel = this._selection ();
      const areas = [];
      if (!sel)
        return areas;
      for (const row of sel.selections || [])
        if (row.area)
          areas.push (Object.assign ({ number: row.number, target: row.target }, row.area));
      for (const [key, area] of Object.entries (sel.key_areas || {}))
        if (area)
          areas.push (Object.assign ({ key, target: sel[key] }, area));
      return areas;
    }

    _pauses_of (item)
    {
      const times = this.pauses[item.track || item.id] || [];
      return times.filter (t => t >= item.from);
    }

    /* ---- events ---------------------------------------------------- */

    start ()
    {
      this.steps = 0;
      this._reset ();
      if (this.pbc)
        {
          const first = this.lists.has ('list-1') ? 'list-1' : this.order[0];
          this._note ('start', 'start: ' + first + ' (playback control)', { to: first });
          this._enter (first);
        }
      else if (this.tracks.length)
        {
          this._note ('start', 'start: no playback control, the tracks in order',
                      { to: this.tracks[0] });
          this._play_track (0, 'start');
        }
      else
        this._note ('start', 'start: nothing to play');
      return this.state;
    }

    /* A key of the remote: '0'-'9', 'enter', 'next', 'previous', 'return',
       'default', 'play' (play/pause).  `at': the time into the item shown
       (for the default selection of a multi-default list). */
    press (key, at)
    {
      this.steps = 0;
      key = String (key);
      if (!KEYS.includes (key))
        {
          this._note ('ignored', 'key ' + key + ': not a key of the remote');
          return this.state;
        }
      if (/^[0-9]$/.test (key))
        this._digit (key);
      else if (key === 'enter')
        this._enter_key ();
      else if (key === 'play')
        this._play_key ();
      else if (key === 'default')
        this._default_key (at);
      else
        this._link_key (key, 'key ' + key);
      return this.state;
    }

    /* A click on the picture, x and y from 0 to 255 across and down. */
    click (x, y)
    {
      this.steps = 0;
      const sel = this._selection ();
      const hit = this._areas ().find (a => a.x1 <= x && x <= a.x2 && a.y1 <= y && y <= a.y2);
      if (!sel || !hit)
        {
          this._note ('ignored', 'click at (' + x + ', ' + y + '): no area there');
          return this.state;
        }
      if (hit.key)
        {
          if (hit.key === 'default')
            this._default_key ();
          else
            this._link_key (hit.key, 'area ' + hit.key);
        }
      else
        this._select (hit.number, 'area ' + hit.number);
      return this.state;
    }

    /* The item shown has played to its end. */
    ended (serial)
    {
      this.steps = 0;
      if (serial !== undefined && serial !== this.play_serial)
        return this.state; /* an item no longer shown */
      if (this.phase !== 'playing' || !this.item || !this.item.motion)
        return this.state;
      this._item_ended ();
      return this.state;
    }

    /* The item shown reached its auto-pause point at `at' seconds. */
    auto_pause (at, serial)
    {
      this.steps = 0;
      if ((serial !== undefined && serial !== this.play_serial) || this.phase !== 'playing')
        return this.state;
      const body = this.list && this.list.play;
      const wait = body ? wait_of (body, 'auto_pause_wait') : FOREVER;
      const where = this.item.id + ' at ' + seconds (at - (this.item.from || 0));
      if (wait === 0)
        {
          this._note ('auto-pause', 'auto-pause in ' + where + ': no wait, plays on');
          return this.state;
        }
      this.phase = 'paused';
      this.auto_paused = true;
      this._note ('auto-pause', 'auto-pause in ' + where + ': '
                    + (wait === FOREVER ? 'paused until play' : 'paused for ' + seconds (wait)));
      this._wait (wait, () => this._resume ('wait'));
      return this.state;
    }

    /* The wait numbered `serial' is over. */
    timer (serial)
    {
      this.steps = 0;
      if (!this.wait || serial !== this.wait.serial)
        return this.state;
      const then = this.wait.then;
      this.wait = null;
      then ();
      return this.state;
    }

    /* Digits typed that wait for more: taken as they stand. */
    commit_digits ()
    {
      this.steps = 0;
      if (this.digits)
        this._enter_key ();
      return this.state;
    }

    /* ---- what the keys do ----------------------------------------- */

    _digit (d)
    {
      if (!this.pbc)
        {
          this.digits += d;
          const n = parseInt (this.digits, 10);
          if (n * 10 > this.tracks.length || this.digits.length >= 2)
            this._enter_key ();
          return;
        }
      const sel = this._selection ();
      if (!sel)
        {
          this._note ('ignored', 'key ' + d + ': ' + this._where () + ' has no selections');
          return;
        }
      this.digits += d;
      const n = parseInt (this.digits, 10);
      const last = sel.base + sel.count - 1;
      /* taken at once when no further digit can make a selection */
      if (n * 10 > last || this.digits.length >= 2)
        this._enter_key ();
    }

    _enter_key ()
    {
      const typed = this.digits;
      this.digits = '';
      if (!typed)
        {
          this._note ('ignored', 'key enter: no number typed');
          return;
        }
      const n = parseInt (typed, 10);
      if (!this.pbc)
        {
          if (n >= 1 && n <= this.tracks.length)
            {
              this._note ('key', 'key ' + n + ': ' + this.tracks[n - 1], { to: this.tracks[n - 1] });
              this._play_track (n - 1, 'key');
            }
          else
            this._note ('ignored', 'key ' + n + ': no track ' + n);
          return;
        }
      this._select (n, 'key ' + n);
    }

    _select (n, why)
    {
      const sel = this._selection ();
      if (!sel)
        {
          this._note ('ignored', why + ': ' + this._where () + ' has no selections');
          return;
        }
      const last = sel.base + sel.count - 1;
      if (n < sel.base || n > last)
        {
          this._note ('ignored', why + ': ' + this.list.id + ' has no selection ' + n
                                   + (sel.count ? ' (' + sel.base + '-' + last + ')' : ''));
          return;
        }
      const row = (sel.selections || [])[n - sel.base];
      const target = row ? row.target : null;
      if (!target)
        {
          this._note ('ignored', why + ': selection ' + n + ' of ' + this.list.id
                                   + ' is disabled or leads nowhere');
          return;
        }
      this._jump (target, why.split (' ')[0], why + ': selection ' + n);
    }

    /* A jump chosen while the item plays: at once, or at the end of the
       item when the list says its jump timing is delayed. */
    _jump (target, why, text)
    {
      const sel = this._selection ();
      if (sel && sel.jump_delayed && this.phase === 'playing' && this.item && this.item.motion)
        {
          this.delayed = { target, why, text };
          this._note (why, text + ' -> ' + target + ' once ' + this.item.id + ' has played',
                      { to: target });
          return;
        }
      this._go (target, why, text);
    }

    _link_key (key, why)
    {
      if (!this.pbc)
        {
          if (key === 'next' || key === 'previous')
            {
              const i = this.track_index + (key === 'next' ? 1 : -1);
              if (i >= 0 && i < this.tracks.length)
                {
                  this._note ('key', why + ': ' + this.tracks[i], { to: this.tracks[i] });
                  this._play_track (i, 'key');
                }
              else
                this._note ('ignored', why + ': no ' + key + ' track');
            }
          else
            this._note ('ignored', why + ': no playback control');
          return;
        }
      const body = this.list ? this.list.play || this.list.selection : null;
      const target = body ? body[key] : null;
      if (!target)
        {
          this._note ('ignored', why + ': ' + this._where () + ' has no ' + key + ' list');
          return;
        }
      this._go (target, why.split (' ')[0], why);
    }

    _default_key (at)
    {
      const sel = this._selection ();
      if (!sel)
        {
          this._note ('ignored', 'key default: ' + this._where () + ' has no default');
          return;
        }
      if (sel.multi_default)
        {
          const n = this._entry_number (at);
          if (n > 0)
            this._select (n, 'key default');
          else
            this._note ('ignored', 'key default: ' + this.list.id
                                     + ' chooses by the entry played, and none plays');
          return;
        }
      if (!sel.default)
        {
          this._note ('ignored', 'key default: ' + this.list.id + ' has no default list');
          return;
        }
      this._jump (sel.default, 'key', 'key default');
    }

    /* The entry of the track shown that holds the time `at', counted
       from 1 within the track; 0 when no track is shown. */
    _entry_number (at)
    {
      if (!this.item || !this.item.track)
        return 0;
      const track = (this.report.tracks || []).find (t => t.id === this.item.track);
      if (!track)
        return 0;
      const t = typeof at === 'number' ? at : this.item.from;
      let n = 0;
      (track.entries || []).forEach ((id, i) => {
        const e = this.items.get (id);
        if (e && e.from <= t + 1e-6)
          n = i + 1;
      });
      return n || 1;
    }

    _play_key ()
    {
      if (this.phase === 'stopped')
        {
          this._note ('key', 'key play: from the start');
          this.start ();
          return;
        }
      if (this.phase === 'paused')
        {
          this._resume ('key');
          return;
        }
      if (this.phase === 'waiting' && this.wait)
        {
          const then = this.wait.then;
          this._note ('key', 'key play: the wait of ' + seconds (this.wait.seconds) + ' cut short');
          this.wait = null;
          then ();
          return;
        }
      if (this.phase === 'playing' && this.item && this.item.motion)
        {
          this.phase = 'paused';
          this.auto_paused = false;
          this.wait = null;
          this._note ('key', 'key play: ' + this.item.id + ' paused');
          return;
        }
      this._note ('ignored', 'key play: nothing to pause');
    }

    _resume (why)
    {
      this.wait = null;
      this.phase = 'playing';
      const was = this.auto_paused ? 'the auto-pause' : 'the pause';
      this.auto_paused = false;
      this._note (why, (why === 'key' ? 'key play: ' : 'wait over: ') + this.item.id
                         + ' plays on after ' + was);
    }

    _where ()
    {
      if (!this.list)
        return 'the disc';
      return this.list.id + ' (' + this.list.kind.replace ('extended_', '') + ' list)';
    }

    /* ---- lists ------------------------------------------------------ */

    /* Goes to the list `target'; false when the disc has no such list
       (reported, not followed: the player stays where it is). */
    _go (target, why, text)
    {
      const from = this.list ? this.list.id : null;
      if (!this.lists.has (target))
        {
          this._note ('missing', text + ': ' + target + ' is not on the disc, not followed',
                      { to: target });
          return false;
        }
      this._note (why, text + ': ' + (from || 'start') + ' -> ' + target, { from, to: target });
      /* lists that lead to each other with nothing to play or wait for
         would go round for ever: the player waits for a key instead */
      if (++this.steps > MAX_STEPS)
        {
          this.list = this.lists.get (target);
          this.phase = 'waiting';
          this._wait (FOREVER, () => {});
          this._note ('stuck', target + ' goes round without anything to play or wait for:'
                                 + ' waits for a key');
          return true;
        }
      this._enter (target);
      return true;
    }

    _enter (id)
    {
      const list = this.lists.get (id);
      this.list = list;
      this.delayed = null;
      this.wait = null;
      this.digits = '';
      this.auto_paused = false;
      if (list.play)
        {
          this.index = 0;
          this._note ('list', id + ': play list of ' + list.play.items.length + ' item'
                                + (list.play.items.length === 1 ? '' : 's'));
          this._play_index ();
        }
      else if (list.selection)
        {
          const sel = list.selection;
          this.loops_left = sel.loop_forever ? FOREVER : Math.max (1, sel.loop_count || 1);
          this._note ('list', id + ': selection list, ' + sel.count + ' selection'
                                + (sel.count === 1 ? '' : 's')
                                + (sel.count ? ' from ' + sel.base : ''));
          this._show (sel.item, 'selection');
        }
      else if (list.kind === 'end')
        this._stop (id + ': end list, the disc stops');
      else
        this._stop (id + ': a list of kind ' + list.kind + ' cannot be played, the disc stops');
    }

    _stop (text)
    {
      this.item = null;
      this.phase = 'stopped';
      this.wait = null;
      this.play_serial++;
      this._note ('stop', text);
    }

    _play_index ()
    {
      const items = this.list.play.items;
      if (this.index >= items.length)
        {
          this._list_done ();
          return;
        }
      this._show (items[this.index], 'item ' + (this.index + 1));
    }

    /* Shows an item: a moving one plays until ended(), a still is there at
       once and waits; nothing or an item the disc lacks ends at once. */
    _show (id, role)
    {
      this.play_serial++;
      this.phase = 'playing';
      this.auto_paused = false;
      if (!id)
        {
          this.item = null;
          this._note ('item', this.list.id + ' ' + role + ': plays nothing');
          this._item_ended ();
          return;
        }
      const item = this.items.get (id);
      if (!item || item.missing_track)
        {
          this.item = null;
          this._note ('missing', this.list.id + ' ' + role + ': ' + id
                                   + ' is not on the disc, not played', { to: id });
          this._item_ended ();
          return;
        }
      this.item = item;
      if (item.motion)
        this._note ('item', this.list.id + ' ' + role + ': plays ' + id
                              + (item.track && item.track !== id ? ' (' + item.track + ' from '
                                                                     + seconds (item.from) + ')'
                                                                 : ''),
                    { item: id });
      else
        {
          this._note ('item', this.list.id + ' ' + role + ': shows ' + id + ' (still)', { item: id });
          this._item_ended ();
        }
    }

    _item_ended ()
    {
      if (this.item && this.item.motion)
        this._note ('end', 'end of ' + this.item.id);
      if (this.delayed)
        {
          const d = this.delayed;
          this.delayed = null;
          if (!this._go (d.target, d.why, d.text))
            this._stop (this.list.id + ': the list chosen is missing, the disc stops');
          return;
        }
      if (!this.list)
        {
          this._track_ended ();
          return;
        }
      if (this.list.play)
        {
          const wait = wait_of (this.list.play, 'wait');
          this._after (wait, () => {
            this.index++;
            this._play_index ();
          });
          return;
        }
      const sel = this.list.selection;
      if (this.item && this.item.motion && this.loops_left > 1)
        {
          if (this.loops_left !== FOREVER)
            this.loops_left--;
          this.play_serial++;
          this._note ('loop', this.list.id + ': plays ' + this.item.id + ' again'
                                + (this.loops_left === FOREVER ? ' (endless loop)' : ''));
          return;
        }
      if (this.loops_left === FOREVER && this.item && this.item.motion)
        return;
      const wait = sel.timeout_wait_forever ? FOREVER : wait_of (sel, 'timeout_wait');
      this._after (wait, () => this._timeout (wait));
    }

    /* Waits `wait' seconds (0: not at all) and then goes on with `then'. */
    _after (wait, then)
    {
      if (wait === 0)
        {
          then ();
          return;
        }
      this.phase = 'waiting';
      this._wait (wait, then);
    }

    _wait (seconds, then)
    {
      this.wait = { seconds, serial: ++this.wait_serial, then };
    }

    _timeout (wait)
    {
      const sel = this.list.selection;
      if (!sel.timeout)
        {
          this.phase = 'waiting';
          this._wait (FOREVER, () => {});
          this._note ('timeout', 'timeout after ' + seconds (wait) + ': ' + this.list.id
                                   + ' has no timeout list, waits for a key');
          return;
        }
      if (!this._go (sel.timeout, 'timeout', 'timeout after ' + seconds (wait)))
        this._stop (this.list.id + ': its timeout list is missing, the disc stops');
    }

    _list_done ()
    {
      const next = this.list.play.next;
      if (!next)
        {
          this._stop (this.list.id + ' played, no next list: the disc stops');
          return;
        }
      if (!this._go (next, 'end', 'end of ' + this.list.id))
        this._stop (this.list.id + ': its next list is missing, the disc stops');
    }

    /* ---- without playback control --------------------------------- */

    _play_track (i)
    {
      this.track_index = i;
      this.play_serial++;
      this.phase = 'playing';
      this.wait = null;
      this.item = this.items.get (this.tracks[i]);
      this._note ('item', 'plays ' + this.tracks[i], { item: this.tracks[i] });
    }

    _track_ended ()
    {
      if (this.track_index + 1 < this.tracks.length)
        this._play_track (this.track_index + 1);
      else
        this._stop ('end of the last track: the disc stops');
    }
  }

  return { Player, KEYS, FOREVER };
});
