/* The report page (index.html): the menus one page at a time with
   previous and next, and the playback-control graph zoomed with the wheel
   or the buttons and moved by dragging.  Without scripts the page shows
   every menu and the whole graph. */
(function () {
  'use strict';

  for (const menus of document.querySelectorAll ('div.menus'))
    {
      const pages = Array.from (menus.querySelectorAll ('.menu-page'));
      const pager = menus.querySelector ('.pager');
      const at = pager.querySelector ('.at');
      let shown = 0;
      const show = i => {
        shown = (i + pages.length) % pages.length;
        pages.forEach ((p, k) => { p.hidden = k !== shown; });
        at.textContent = 'menu ' + (shown + 1) + ' of ' + pages.length;
      };
      if (pages.length > 1)
        {
          pager.hidden = false;
          for (const b of pager.querySelectorAll ('button'))
            b.addEventListener ('click', () => show (shown + Number (b.dataset.step)));
        }
      show (0);
    }

  /* The graph: its viewBox is the part of the drawing in sight. */
  const MIN_SCALE = 0.6; /* screen pixels a drawing unit at the start: labels stay readable */
  for (const graph of document.querySelectorAll ('div.graph'))
    {
      const view = graph.querySelector ('.view');
      const svg = view.querySelector ('svg');
      if (!svg || !svg.viewBox || !svg.viewBox.baseVal)
        continue;
      const whole = svg.viewBox.baseVal;
      const W = whole.width, H = whole.height, X = whole.x, Y = whole.y;
      svg.removeAttribute ('width');
      svg.removeAttribute ('height');
      svg.style.width = '100%';
      svg.style.height = '100%';
      svg.setAttribute ('preserveAspectRatio', 'xMinYMin meet');
      let box = { x: X, y: Y, w: W, h: H };
      const set = () => svg.setAttribute ('viewBox', box.x + ' ' + box.y + ' ' + box.w + ' ' + box.h);
      const size = () => ({ w: view.clientWidth || 800, h: view.clientHeight || 480 });
      /* the scale `s' (pixels a unit) with the point (px, py) of the drawing
         at the view's pixel (vx, vy) */
      const place = (s, px, py, vx, vy) => {
        const v = size ();
        box = { w: v.w / s, h: v.h / s, x: px - vx / s, y: py - vy / s };
        set ();
      };
      const scale = () => size ().w / box.w;
      const fit = () => {
        const v = size ();
        place (Math.min (v.w / W, v.h / H), X, Y, 0, 0);
      };
      /* the whole graph when it is readable so, else the first list (where
         a player starts) at the top, at a readable size */
      const start = () => {
        const v = size ();
        const s = Math.min (v.w / W, v.h / H);
        fit ();
        if (s >= MIN_SCALE)
          return;
        const first = Array.from (svg.querySelectorAll ('g.node')).find (g => {
          const t = g.querySelector ('title');
          return t && t.textContent === 'list-1';
        });
        const to = Math.min (1, Math.max (MIN_SCALE, v.w / W));
        if (!first)
          {
            place (to, X, Y, 0, 0);
            return;
          }
        const r = first.getBoundingClientRect (), at = view.getBoundingClientRect ();
        const px = box.x + (r.left + r.width / 2 - at.left) / s;
        const py = box.y + (r.top - at.top) / s;
        place (to, px, py, v.w / 2, 20);
      };
      const zoom = (f, vx, vy) => {
        const s = scale ();
        const ns = Math.min (8, Math.max (0.05, s * f));
        place (ns, box.x + vx / s, box.y + vy / s, vx, vy);
      };
      graph.querySelector ('.zoom').hidden = false;
      for (const b of graph.querySelectorAll ('[data-zoom]'))
        b.addEventListener ('click', () => {
          const v = size ();
          if (b.dataset.zoom === 'fit')
            fit ();
          else
            zoom (b.dataset.zoom === 'in' ? 1.25 : 0.8, v.w / 2, v.h / 2);
        });
      view.addEventListener ('wheel', e => {
        e.preventDefault ();
        const r = view.getBoundingClientRect ();
        zoom (e.deltaY < 0 ? 1.15 : 1 / 1.15, e.clientX - r.left, e.clientY - r.top);
      }, { passive: false });
      let drag = null;
      view.addEventListener ('pointerdown', e => {
        drag = { x: e.clientX, y: e.clientY, bx: box.x, by: box.y };
        view.setPointerCapture (e.pointerId);
      });
      view.addEventListener ('pointermove', e => {
        if (!drag)
          return;
        const s = scale ();
        box.x = drag.bx - (e.clientX - drag.x) / s;
        box.y = drag.by - (e.clientY - drag.y) / s;
        set ();
      });
      view.addEventListener ('pointerup', () => { drag = null; });
      start ();
    }
}) ();
