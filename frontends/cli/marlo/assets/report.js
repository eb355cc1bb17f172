/* The report page (index.html): menus one page at a time, the playback
   control graph zoomed and panned. */
