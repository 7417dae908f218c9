'use strict';
// The page side of the conversation view. The application sends changes of the message list
// as operations (insert and remove rows, replace the end of one row's text, relabel a row,
// the streaming state); rows keep their rendered text otherwise, so a streamed reply touches
// only its own last blocks. Formulas and code of a row are typeset when the row is shown,
// and the rest in idle time from the end of the list upwards, so a long conversation opens
// without typesetting all of it first (and nothing watches every row on every frame).
(function () {
  let bridge = null;
  let texts = { copy: '', remove: '', typing: 'Typing...' };
  let pendingRows = [];
  let idleScheduled = false;

  const icons = {
    user: '<svg viewBox="0 0 24 24" width="16" height="16"><path fill="currentColor" d="M12 12a4 4 0 1 0-4-4 4 4 0 0 0 4 4zm0 2c-2.7 0-8 1.3-8 4v2h16v-2c0-2.7-5.3-4-8-4z"/></svg>',
    bot: '<svg viewBox="0 0 24 24" width="16" height="16"><path fill="currentColor" d="M20 9V7a2 2 0 0 0-2-2h-3V3h-2v2h-2V3H9v2H6a2 2 0 0 0-2 2v2a3 3 0 0 0 0 6v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4a3 3 0 0 0 0-6zM7.5 11.5A1.5 1.5 0 1 1 9 13a1.5 1.5 0 0 1-1.5-1.5zM16 17H8v-2h8zm-1-4a1.5 1.5 0 1 1 1.5-1.5A1.5 1.5 0 0 1 15 13z"/></svg>',
    copy: '<svg viewBox="0 0 24 24" width="16" height="16"><path fill="currentColor" d="M16 1H4a2 2 0 0 0-2 2v14h2V3h12zm3 4H8a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h11a2 2 0 0 0 2-2V7a2 2 0 0 0-2-2zm0 16H8V7h11z"/></svg>',
    remove: '<svg viewBox="0 0 24 24" width="16" height="16"><path fill="currentColor" d="M6 19a2 2 0 0 0 2 2h8a2 2 0 0 0 2-2V7H6zM19 4h-3.5l-1-1h-5l-1 1H5v2h14z"/></svg>'
  };

  function list() { return document.getElementById('messages'); }

  // The rows in order. They stand in groups of up to ROWS (split when one grows past twice
  // that); each group is laid out and painted as one box and skipped while far from view,
  // so a frame walks a few dozen groups and one group's rows, not every row of a long
  // conversation.
  const rows = [];
  const ROWS = 32;

  function makeGroup() {
    const group = document.createElement('div');
    group.className = 'row-group';
    return group;
  }

  // A group whose rows changed is laid out anew before it may be skipped again. While rows go
  // in by the hundred (a conversation opened), each group is touched once, after all of them.
  let touchedGroups = null;
  function touched(group) {
    if (touchedGroups) {
      touchedGroups.add(group);
      return;
    }
    window.quillonBlocks.stopSkipping(group);
    window.quillonBlocks.skipWhileFar(group);
  }
  function touchGroupsAfter(work) {
    touchedGroups = new Set();
    try {
      work();
    } finally {
      const groups = touchedGroups;
      touchedGroups = null;
      groups.forEach(function (group) {
        if (group.isConnected)
          touched(group);
      });
    }
  }

  function insertRow(at, row) {
    const root = list();
    if (at < rows.length) {
      const next = rows[at];
      const group = next.parentNode;
      group.insertBefore(row, next);
      touched(group);
      if (group.childElementCount > 2 * ROWS) {
        const half = makeGroup();
        while (group.childElementCount > ROWS)
          half.insertBefore(group.lastElementChild, half.firstChild);
        root.insertBefore(half, group.nextSibling);
        touched(half);
      }
    } else {
      let group = root.lastElementChild;
      if (!group || group.childElementCount >= ROWS) {
        group = makeGroup();
        root.appendChild(group);
      }
      group.appendChild(row);
      touched(group);
    }
    rows.splice(at, 0, row);
  }

  function removeRow(at) {
    const row = rows[at];
    const group = row.parentNode;
    group.removeChild(row);
    if (!group.firstElementChild) {
      window.quillonBlocks.stopSkipping(group);
      group.parentNode.removeChild(group);
    } else {
      touched(group);
    }
    rows.splice(at, 1);
  }

  function decorate(block) {
    window.quillonBlocks.decorate(block);
  }

  function decorateRow(row) {
    if (!row || row.decorated)
      return;
    row.decorated = true;
    window.quillonBlocks.blocks(row.querySelector('.body')).forEach(decorate);
  }

  function idleWork(deadline) {
    idleScheduled = false;
    while (pendingRows.length && (deadline.didTimeout || deadline.timeRemaining() > 2)) {
      const row = pendingRows.pop();
      if (row.isConnected)
        decorateRow(row);
      if (deadline.didTimeout)
        break;
    }
    if (pendingRows.length)
      scheduleIdle();
  }
  function scheduleIdle() {
    if (idleScheduled)
      return;
    idleScheduled = true;
    if (window.requestIdleCallback)
      requestIdleCallback(idleWork, { timeout: 500 });
    else
      setTimeout(function () { idleWork({ didTimeout: true, timeRemaining: function () { return 0; } }); }, 50);
  }

  // The rows on screen (and a few around them) are typeset at once.
  function decorateVisible() {
    const root = list();
    const x = root.getBoundingClientRect().left + 40;
    const height = window.innerHeight;
    for (const y of [4, height / 2, height - 4]) {
      const hit = document.elementFromPoint(x, y);
      const row = hit && hit.closest ? hit.closest('.msg') : null;
      if (!row)
        continue;
      const at = rows.indexOf(row);
      for (let i = Math.max(0, at - 3); i < Math.min(rows.length, at + 4); ++i)
        decorateRow(rows[i]);
    }
  }

  // Keeps the first `keep` blocks of the row's text and puts `blocks` (HTML texts) after them.
  function replaceBlocks(row, keep, blocks) {
    const added = [];
    for (const html of blocks) {
      const block = window.quillonPage.makeBlock(html);
      if (row.decorated)
        decorate(block);
      added.push(block);
    }
    window.quillonBlocks.replaceTail(row.querySelector('.body'), keep, added);
  }

  function setHeader(row, item) {
    const kind = item.kind === 'user' ? 'user' : 'bot';
    row.className = 'msg ' + item.kind + (item.error ? ' error' : '');
    row.querySelector('.label').textContent = item.label;
    if (row.avatarKind !== kind) {
      row.avatarKind = kind;
      row.querySelector('.avatar').innerHTML = icons[kind];
    }
  }

  // A row's elements, cloned for each row (one for each avatar): quicker than reading its
  // HTML again, which a conversation of a thousand rows opened would do a thousand times.
  const rowPrototypes = {};
  function rowTemplate(kind) {
    if (!rowPrototypes[kind]) {
      const template = document.createElement('template');
      template.innerHTML =
        '<div class="msg">' +
          '<div class="avatar">' + icons[kind] + '</div>' +
          '<div class="main">' +
            '<div class="head"><span class="label"></span>' +
              '<span class="typing"><span class="spinner"></span><span class="typing-text"></span></span></div>' +
            '<div class="body"></div>' +
            '<div class="bar"></div>' +
            '<div class="actions">' +
              '<button class="action copy" type="button">' + icons.copy + '</button>' +
              '<button class="action delete" type="button">' + icons.remove + '</button>' +
            '</div>' +
          '</div>' +
        '</div>';
      // Owned by the page, as its clones then are.
      rowPrototypes[kind] = document.importNode(template.content.firstElementChild, true);
    }
    return rowPrototypes[kind];
  }

  function makeRow(item, fed) {
    const kind = item.kind === 'user' ? 'user' : 'bot';
    const row = rowTemplate(kind).cloneNode(true);
    row.avatarKind = kind;
    row.decorated = false;
    setHeader(row, item);
    row.querySelector('.typing-text').textContent = texts.typing;
    row.querySelector('.copy').title = texts.copy;
    row.querySelector('.delete').title = texts.remove;
    if (!fed)
      replaceBlocks(row, 0, item.blocks);
    return row;
  }

  // The height a row will probably take once its blocks are in, before anything of it is laid
  // out: enough to place rows out of view and to know which rows fill the screen at the end.
  function estimatedHeight(blocks) {
    const perLine = Math.max(20, (window.innerWidth - 96) / 7.5);
    let height = 60; // the label, the actions and the gaps
    for (const html of blocks) {
      if (html.indexOf('<pre') >= 0)
        height += 60 + 21 * html.split('\n').length;
      else if (html.indexOf('<table') >= 0)
        height += 16 + 30 * (html.split('<tr').length - 1);
      else if (html.indexOf('latex-display') >= 0)
        height += 80;
      else
        height += 14 + 20 * Math.ceil(html.replace(/<[^>]*>/g, '').length / perLine);
    }
    return height;
  }

  // Rows of many blocks (a conversation opened, a long reply shown whole) go in by what the
  // user sees first. The rows themselves are in the list at once, their blocks follow. A list
  // going to its end gets the blocks of the groups of rows that fill its end (by their
  // estimated height, twice the screen) at once, typeset from the last row up, and moves there;
  // the other groups stand in with their estimated height, neither laid out nor painted until
  // they come near the view (blocks.js skips them), and get their blocks in tasks of their own
  // between frames, FEED_MS of work each, from the end up, each row's blocks made apart from
  // the page and put in at once. A group laid out once it comes near changes its height above
  // the view, which the page's scroll anchoring makes up for: what is on screen stays where it
  // is. Laid out block by block within a frame's share, a conversation of a thousand rows took
  // seconds to show its end. The application hears that the update is applied once every row
  // holds its blocks (it sends nothing more until then).
  const FEED_BLOCKS = 16;
  const FEED_MS = 8;
  // A row of more than FEED_BLOCKS blocks that will be laid out (it is not in a box held far)
  // goes in over frames instead, each taking its blocks while the frame's share of measured
  // time lasts (at least one), every block laid out as it goes in: laid out whole in one task,
  // a long reply held the page's thread for longer than a frame may.
  let feed = null; // { jobs: [{ row, blocks }], long: [{ row, blocks, next }], scroll, sequence }

  // Puts a row's blocks in, made in a body of their own outside the page.
  function fill(row, blocks) {
    const old = row.querySelector('.body');
    const body = old.cloneNode(false);
    const made = blocks.map(function (html) {
      const block = window.quillonPage.makeBlock(html);
      if (row.decorated)
        decorate(block);
      return block;
    });
    window.quillonBlocks.replaceTail(body, 0, made);
    old.parentNode.replaceChild(body, old);
    window.quillonBlocks.settleLong(body);
  }

  function feedDone() {
    if (!feed || feed.jobs.length || feed.long.length)
      return;
    const done = feed;
    feed = null;
    finishApply(done.scroll, done.sequence);
  }

  function feedTask() {
    if (!feed || !feed.jobs.length)
      return;
    const end = performance.now() + FEED_MS;
    do {
      const job = feed.jobs.shift();
      if (job.row.isConnected)
        fill(job.row, job.blocks);
    } while (feed.jobs.length && performance.now() < end);
    if (feed.jobs.length)
      laterTask(feedTask);
    else
      feedDone();
  }

  function longStep(time) {
    if (!feed || !feed.long.length)
      return;
    const end = performance.now() + window.quillonBlocks.frameLeft(time);
    const all = document.visibilityState === 'hidden';
    let steps = 0;
    while (feed.long.length && (all || !steps || performance.now() < end)) {
      const job = feed.long[0];
      if (job.next >= job.blocks.length || !job.row.isConnected) {
        feed.long.shift();
        continue;
      }
      const body = job.row.querySelector('.body');
      replaceBlocks(job.row, window.quillonBlocks.blocks(body).length, [job.blocks[job.next++]]);
      void body.offsetHeight;
      ++steps;
    }
    if (feed.long.length)
      window.quillonBlocks.nextFrame(longStep);
    else
      feedDone();
  }

  // Puts in at once the blocks still to go in (another update came first).
  function finishFeed() {
    if (!feed)
      return;
    const done = feed;
    feed = null;
    for (const job of done.jobs) {
      if (job.row.isConnected)
        fill(job.row, job.blocks);
    }
    for (const job of done.long) {
      if (job.row.isConnected && job.next < job.blocks.length)
        replaceBlocks(job.row, window.quillonBlocks.blocks(job.row.querySelector('.body')).length,
                      job.blocks.slice(job.next));
    }
    finishApply(done.scroll, done.sequence);
  }

  function ownTask(callback) {
    const channel = new MessageChannel();
    channel.port1.onmessage = callback;
    channel.port2.postMessage(0);
  }
  // A task that waits for the page's other work (frames, formulas, highlighting) to go first.
  function laterTask(callback) {
    if (window.scheduler && window.scheduler.postTask)
      window.scheduler.postTask(callback, { priority: 'background' });
    else
      ownTask(callback);
  }

  // Starts putting in the rows' blocks (see above); `toEnd`: the list goes to its end.
  function startFeed(jobs, scroll, sequence, toEnd) {
    const long = [];
    // Rows of many blocks among them (a long reply shown whole): every row goes in over frames,
    // in order, the rows near the end typeset as their blocks go in, and the list moves to its
    // end once all is in.
    if (jobs.some(function (job) { return job.blocks.length > FEED_BLOCKS; })) {
      decorateEnd(scroll);
      feed = { jobs: [], long: jobs.map(function (job) { return { row: job.row, blocks: job.blocks, next: 0 }; }),
               scroll: scroll, sequence: sequence };
      window.quillonBlocks.nextFrame(longStep);
      return;
    }
    if (toEnd) {
      // From the end up: the rows of the last groups, until they are twice the screen tall.
      jobs.reverse();
      const estimates = new Map();
      jobs.forEach(function (job) { estimates.set(job.row, estimatedHeight(job.blocks)); });
      const wanted = 2 * window.innerHeight;
      const near = new Set();
      let height = 0;
      for (let group = list().lastElementChild; group && height < wanted; group = group.previousElementSibling) {
        near.add(group);
        for (let row = group.lastElementChild; row; row = row.previousElementSibling)
          height += estimates.has(row) ? estimates.get(row) : 100;
      }
      // Held far until near: the groups whose rows are all new.
      const held = new Map();
      for (const job of jobs) {
        const group = job.row.parentNode;
        if (!near.has(group))
          held.set(group, (held.get(group) || 0) + estimates.get(job.row));
      }
      held.forEach(function (total, group) {
        for (let row = group.firstElementChild; row; row = row.nextElementSibling) {
          if (!estimates.has(row))
            return;
        }
        window.quillonBlocks.skipUntilNear(group, total);
      });
      // The rows of the end screen and a little more go in first and are typeset, the last
      // first; the others follow.
      let filled = 0;
      const rest = [];
      for (const job of jobs) {
        if (filled >= 1.5 * window.innerHeight) {
          rest.push(job);
          continue;
        }
        filled += estimates.get(job.row);
        // Typeset as its blocks go in: typeset once all is in, a long row would be laid out
        // anew whole as its formulas turn to their waiting look.
        job.row.decorated = true;
        if (job.blocks.length > FEED_BLOCKS)
          long.push({ row: job.row, blocks: job.blocks, next: 0 });
        else
          fill(job.row, job.blocks);
      }
      jobs = rest;
      // The list moves to its end now, or, when a long row goes in near it, once all is in:
      // moved first, the list would leave the long row's first blocks far above it, whose
      // formulas then could only be laid out with all that stands far around them.
      if (!long.length) {
        scrollToEnd(scroll);
        scroll = 'none';
      }
    }
    // Long rows that will be laid out go in over frames, in the order given.
    const later = [];
    for (const job of jobs) {
      if (job.blocks.length > FEED_BLOCKS && !job.row.parentNode.classList.contains('far'))
        long.push({ row: job.row, blocks: job.blocks, next: 0 });
      else
        later.push(job);
    }
    if (!later.length && !long.length) {
      finishApply(scroll, 0); // all in within the update itself
      return;
    }
    feed = { jobs: later, long: long, scroll: scroll, sequence: sequence };
    if (long.length)
      window.quillonBlocks.nextFrame(longStep);
    if (later.length)
      laterTask(feedTask);
  }

  function scrollsToEnd(scroll) {
    return scroll === 'animated' || scroll === 'jump' || scroll === 'reveal';
  }

  // The rows near the end are typeset before the list moves there.
  function decorateEnd(scroll) {
    if (scrollsToEnd(scroll) && (following || scroll !== 'animated')) {
      for (let i = Math.max(0, rows.length - 4); i < rows.length; ++i)
        decorateRow(rows[i]);
    }
  }

  function finishApply(scroll, sequence) {
    if (scrollsToEnd(scroll)) {
      decorateEnd(scroll);
      scrollToEnd(scroll);
    }
    if (sequence && bridge)
      bridge.applied(sequence);
  }

  function indexOf(row) {
    return rows.indexOf(row);
  }

  // Scrolling to the end: 200 ms with an ease curve, retargeted while it runs.
  let scrollStart = 0;
  let scrollFrom = 0;
  let scrolling = false;
  // The ease curve: the cubic Bézier through (0.25, 0.1) and (0.25, 1), quick from the start
  // and settling gently. A streamed reply reports every few dozen milliseconds and each report
  // starts the glide afresh from where the list stands, so the glide must cover much of its way
  // early: a curve that starts slowly (ease-in-out covers 3% in its first 40 ms) leaves the
  // list a screen behind the reply, and scrolling through text never shown before.
  function ease(t) {
    if (t <= 0)
      return 0;
    if (t >= 1)
      return 1;
    // x(s) = 0.75 s (1 - s) + s^3 rises steadily; s is found by halving.
    let low = 0;
    let high = 1;
    let s = t;
    for (let i = 0; i < 24; ++i) {
      s = (low + high) / 2;
      if (0.75 * s * (1 - s) + s * s * s < t)
        low = s;
      else
        high = s;
    }
    const r = 1 - s;
    return 0.3 * s * r * r + 3 * s * s * r + s * s * s;
  }
  // The list follows its end (a streamed reply stays in view) until the user scrolls away
  // from the end, and follows again once the user brings it back there. Opening a list and
  // sending a message follow it anew; the page moving the list by itself (rows near the end
  // laid out for the first time) never ends it.
  let following = true;
  // A glide asked for during an update starts at the next frame, from where the list stands
  // then: reading the position at once would lay the page out in the middle of the update.
  let restartScroll = false;
  function scrollStep(time) {
    if (!following) {
      scrolling = false;
      return;
    }
    const scroller = document.scrollingElement;
    if (restartScroll) {
      restartScroll = false;
      scrollFrom = scroller.scrollTop;
      scrollStart = time;
    }
    const target = scroller.scrollHeight - scroller.clientHeight;
    const t = Math.min(1, (time - scrollStart) / 200);
    ownScroll = true;
    scroller.scrollTop = scrollFrom + (target - scrollFrom) * ease(t);
    if (t < 1) {
      requestAnimationFrame(scrollStep);
    } else {
      scrolling = false;
      requestAnimationFrame(decorateVisible);
    }
  }
  let ownScroll = false;
  function distanceToEnd() {
    const scroller = document.scrollingElement;
    return scroller.scrollHeight - scroller.clientHeight - scroller.scrollTop;
  }
  // Once at the end, the list stays there while rows above settle (formulas and code
  // typeset as they come near, rows laid out for the first time).
  function keepAtEnd() {
    if (following && !scrolling && distanceToEnd() > 1) {
      ownScroll = true;
      document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight;
    }
  }
  // `mode`: "jump" and "reveal" follow the end anew (a list opened, a message sent), at once
  // or in a glide; "animated" glides there only while the list follows its end.
  function scrollToEnd(mode) {
    const scroller = document.scrollingElement;
    if (mode === 'jump' || mode === 'reveal')
      following = true;
    if (!following)
      return;
    if (mode === 'jump') {
      // At the next frame: moving the list now would lay the page out within the update,
      // which a conversation shown afresh makes a long task.
      requestAnimationFrame(function () {
        if (!following)
          return;
        ownScroll = true;
        scroller.scrollTop = scroller.scrollHeight;
      });
      return;
    }
    restartScroll = true;
    if (!scrolling) {
      scrolling = true;
      requestAnimationFrame(scrollStep);
    }
  }
  // The user scrolled up: the list stays where the user puts it.
  function leaveEnd() {
    following = false;
  }

  function observe(row) {
    pendingRows.push(row);
    scheduleIdle();
  }

  window.quillonChat = {
    // Applies a list of operations; answers the number of rows, or -1 when rows of many
    // blocks still go in over frames (the application hears `sequence` back once they are in).
    apply: function (ops, scroll, sequence) {
      finishFeed();
      let added = 0;
      for (const op of ops) {
        if (op.op === 'splice')
          op.items.forEach(function (item) { added += item.blocks.length; });
      }
      const jobs = [];
      for (const op of ops) {
        if (op.op === 'splice') {
          touchGroupsAfter(function () {
            for (let i = 0; i < op.remove && op.at < rows.length; ++i)
              removeRow(op.at);
            let at = Math.min(op.at, rows.length);
            for (const item of op.items) {
              const fed = added > FEED_BLOCKS && item.blocks.length > 0;
              const row = makeRow(item, fed);
              insertRow(at++, row);
              if (fed)
                jobs.push({ row: row, blocks: item.blocks });
              else
                window.quillonBlocks.settleLong(row.querySelector('.body'));
              observe(row);
            }
          });
        } else if (op.op === 'body') {
          const row = rows[op.index];
          if (!row)
            continue;
          // Closed blocks stay as they are; only the row's last ones are replaced.
          replaceBlocks(row, op.keep, op.blocks);
        } else if (op.op === 'header') {
          const row = rows[op.index];
          if (row)
            setHeader(row, op.item);
        } else if (op.op === 'state') {
          document.documentElement.classList.toggle('streaming', op.streaming);
          rows.forEach(function (row, i) {
            row.classList.toggle('typing-row', i === op.typing);
          });
        }
      }
      if (!jobs.length) {
        finishApply(scroll, 0);
        return rows.length;
      }
      startFeed(jobs, scroll, sequence, scrollsToEnd(scroll) && (following || scroll !== 'animated'));
      return feed ? -1 : rows.length;
    },
    setTexts: function (newTexts) {
      texts = newTexts;
      document.querySelectorAll('.typing-text').forEach(function (el) { el.textContent = texts.typing; });
      document.querySelectorAll('.action.copy').forEach(function (el) { el.title = texts.copy; });
      document.querySelectorAll('.action.delete').forEach(function (el) { el.title = texts.remove; });
    },
    setTheme: window.quillonPage.setTheme,
    scrollToEnd: scrollToEnd,
    // Whether the list follows its end (for the tests).
    isFollowing: function () { return following; }
  };

  document.addEventListener('click', function (event) {
    if (!bridge || !event.target.closest)
      return;
    const code = window.quillonPage.copiedCode(event);
    if (code !== null) {
      bridge.copyCode(code);
      return;
    }
    const action = event.target.closest('.action');
    if (!action || document.documentElement.classList.contains('streaming'))
      return;
    const index = indexOf(action.closest('.msg'));
    if (action.classList.contains('copy'))
      bridge.copyMessage(index);
    else
      bridge.deleteMessage(index);
  });

  let visibleScheduled = false;
  // The scroll bar or a finger holds the list: where it goes decides whether it follows.
  let dragging = false;
  window.addEventListener('scroll', function () {
    // The glide to the end (steady while a reply streams) looks for rows to typeset once it
    // has come to rest, not at every frame.
    if (!visibleScheduled && !ownScroll) {
      visibleScheduled = true;
      requestAnimationFrame(function () {
        visibleScheduled = false;
        decorateVisible();
      });
    }
    const own = ownScroll;
    ownScroll = false;
    if (own && !dragging)
      return;
    if (performance.now() - lastInput > 1000)
      return; // the page moved the list by itself
    if (distanceToEnd() <= 4)
      following = true; // the user brought the list back to its end
    else if (dragging)
      leaveEnd();
  });
  // When the user last turned the wheel, pressed a key or the pointer, or touched the page.
  let lastInput = -Infinity;
  function input() { lastInput = performance.now(); }
  window.addEventListener('wheel', function (event) {
    input();
    if (event.deltaY < 0)
      leaveEnd();
  }, { capture: true, passive: true });
  window.addEventListener('keydown', function (event) {
    input();
    if (['ArrowUp', 'PageUp', 'Home'].includes(event.key) || (event.key === ' ' && event.shiftKey))
      leaveEnd();
  }, { capture: true, passive: true });
  window.addEventListener('mousedown', function (event) {
    input();
    // A press on the scroll bar (beside the page's content).
    if (event.clientX >= document.documentElement.clientWidth) {
      dragging = true;
      leaveEnd();
    }
  }, { capture: true, passive: true });
  window.addEventListener('touchstart', function () {
    input();
    dragging = true;
  }, { capture: true, passive: true });
  for (const type of ['mouseup', 'touchend', 'touchcancel']) {
    window.addEventListener(type, function () {
      input();
      dragging = false;
      if (distanceToEnd() <= 4)
        following = true;
    }, { capture: true, passive: true });
  }
  window.addEventListener('mousemove', function (event) {
    if (event.buttons)
      input();
  }, { capture: true, passive: true });

  window.addEventListener('DOMContentLoaded', function () {
    // After the layout that changed the size, so the scroll does not feed back into it.
    if (window.ResizeObserver)
      new ResizeObserver(function () { requestAnimationFrame(keepAtEnd); }).observe(list());
    window.quillonPage.openChannel(function (channelBridge) {
      bridge = channelBridge;
      bridge.pageReady();
    });
  });
})();
