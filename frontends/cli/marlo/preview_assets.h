/* The preview page's scripts and style (assets/), built into marlo-html
   and written beside preview.html. */
#ifndef STRAND_MARLO_PREVIEW_ASSETS_H
#define STRAND_MARLO_PREVIEW_ASSETS_H

namespace marlo {

extern const char PREVIEW_PLAYER_JS[]; /* assets/player.js */
extern const char PREVIEW_PAGE_JS[];   /* assets/preview.js */
extern const char PREVIEW_CSS[];       /* assets/preview.css */
extern const char REPORT_JS[];         /* assets/report.js */

} // namespace marlo

#endif
