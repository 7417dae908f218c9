'use strict';
// What both Markdown pages (the Markdown view and the conversation view) do to a rendered
// block: typeset its formulas with KaTeX (in a worker), highlight its code with highlight.js and mark its
// task lists.
window.quillonBlocks = (function () {
  // Boxes that can be skipped while far from view (closed blocks and groups, groups of
  // conversation rows): laid out apart always, and while more than a screen away from the
  // view not laid out or painted at all, standing in with the height they had when last laid
  // out. The page decides that itself, by an intersection observer, instead of leaving it to
  // the engine's content-visibility: auto, whose own size watching ran into "ResizeObserver
  // loop limit exceeded" at nearly every frame in which a box came near the view or went.
  // While the user selects text every box is shown, so the selection and its copy hold all.
  const far = (function () {
    let holding = false;
    const watched = new Set();
    const observer = window.IntersectionObserver ? new IntersectionObserver(function (entries) {
      for (const entry of entries) {
        const box = entry.target;
        if (!box.isConnected || !watched.has(box))
          continue;
        if (entry.isIntersecting || holding) {
          box.classList.remove('far');
        } else if (!box.classList.contains('far')) {
          box.style.containIntrinsicSize = entry.boundingClientRect.width + 'px ' + entry.boundingClientRect.height + 'px';
          box.classList.add('far');
        }
      }
    }, { rootMargin: '100% 0px' }) : null;
    document.addEventListener('selectionchange', function () {
      const selection = document.getSelection();
      holding = !!selection && !selection.isCollapsed;
      if (holding)
        watched.forEach(function (box) { box.classList.remove('far'); });
    });
    return {
      watch: function (box) {
        if (!observer || watched.has(box))
          return;
        watched.add(box);
        observer.observe(box);
      },
      // A box never laid out yet, skipped from the start with the height it will probably
      // take, until it comes near the view (or the user selects).
      hold: function (box, height) {
        if (!observer)
          return;
        if (!holding) {
          box.style.containIntrinsicSize = '0px ' + Math.max(0, Math.round(height)) + 'px';
          box.classList.add('far');
        }
        if (!watched.has(box)) {
          watched.add(box);
          observer.observe(box);
        }
      },
      release: function (box) {
        if (!watched.has(box))
          return;
        watched.delete(box);
        observer.unobserve(box);
        box.classList.remove('far');
        box.style.containIntrinsicSize = '';
      }
    };
  })();

  // The page's thread never runs one task over 50 ms, so results reach the page in pieces,
  // each frame doing what fits in FRAME_MS of its own measured time (at least one step): a
  // slow or busy machine takes fewer a frame. Laying out a typeset formula is most of what it
  // costs the page, and the engine would do it after the frame's script, out of reach of any
  // budget; so each step lays out what it put in at once and counts that too. A display
  // formula is first built in place but hidden and taking no room, one piece of it (a KaTeX
  // base) a step, each laid out as it goes in, in tasks of their own between frames; once
  // whole, a frame shows it, which only draws it, since its layout stands. Each formula is
  // shown whole, and in order: until then it shows its source. Remembered formulas of a
  // block shown anew go in at once while FRAME_ELEMENTS of them last in a task, and code is
  // highlighted while a task's share lasts, the rest frame by frame.
  const FRAME_MS = 4;
  const FRAME_ELEMENTS = 300;
  // What is left of a frame's FRAME_MS, shared by every script that works in pieces (formulas,
  // code, a text going in): `time` is the frame's time, the same for each of its callbacks.
  let frameTime = null;
  let frameStart = 0;
  function frameLeft(time) {
    const now = performance.now();
    if (time !== frameTime) {
      frameTime = time;
      frameStart = now;
    }
    return FRAME_MS - (now - frameStart);
  }
  // Formula elements a task may still put in the page; set anew after each task.
  let taskElements = FRAME_ELEMENTS;
  let taskResetScheduled = false;
  function spend(elements) {
    if (!taskResetScheduled) {
      taskResetScheduled = true;
      setTimeout(function () { taskResetScheduled = false; taskElements = FRAME_ELEMENTS; }, 0);
    }
    if (elements > taskElements)
      return false;
    taskElements -= elements;
    return true;
  }
  function ownTask(callback) {
    const channel = new MessageChannel();
    channel.port1.onmessage = callback;
    channel.port2.postMessage(0);
  }
  // A hidden page draws no frames and lays nothing out: what waits for a frame goes in at
  // once there, in a task of its own (which no timer throttling of a hidden page holds back).
  function hidden() {
    return document.visibilityState === 'hidden';
  }
  function nextFrame(callback) {
    if (hidden())
      ownTask(callback);
    else
      requestAnimationFrame(callback);
  }

  // Formulas are typeset by KaTeX in a worker (formulas.js), never on the page's thread, so
  // no formula can hold the page however long it takes. Bounds on a formula's work: KaTeX
  // stops expanding macros after `maxExpand` steps and caps the sizes a formula can ask for
  // at `maxSize` em; a formula the worker has not finished within LIMIT_MS of wall time (far
  // beyond what an ordinary formula takes on a slow, busy machine) ends that worker, a fresh
  // one takes the next formulas, and the formula is shown as its source. Each result is
  // remembered, so a formula shown again (a reply shown again, a streamed block rendered
  // anew, the same formula elsewhere) costs nothing; while a formula waits, its source
  // stands in its place. No formula is shown before every font face of the page is in: a
  // face loads only when some text first needs it, and a formula drawn before its faces
  // arrived shows blank glyphs until they do.
  const formulas = (function () {
    const OPTIONS = { maxExpand: 1000, maxSize: 50 };
    const LIMIT_MS = 2000;
    // A display formula of more elements than this is built in place before it is shown.
    const STAGE_ELEMENTS = 40;
    const WORKER_URL = 'qrc:/markdown/formulas.js';
    // Results remembered: { html, elements }, or null for a formula shown as its source. The
    // oldest go first once they hold more than this many characters.
    const CACHE_CHARS = 8 * 1024 * 1024;
    const results = new Map();
    let cachedChars = 0;
    // Formulas waiting: key -> { tex, display, elements, result, ready }; `queue` holds the
    // keys for the worker in the order asked, `ready` those whose result waits for a frame.
    const waiting = new Map();
    let queue = [];
    let ready = [];
    let applyScheduled = false;
    let worker = null;
    let workerReady = false;
    let broken = false;
    let current = null; // { id, key } of the formula the worker has
    let nextId = 1;
    let limitTimer = 0;
    let pumpScheduled = false;
    const listeners = [];

    // The font faces load once the page's scripts are in (warmUp), or at its first formula:
    // loading them while the page's own scripts loaded held those back.
    let fontsIn = false;
    let fontsAsked = false;
    function loadFonts() {
      if (fontsAsked)
        return;
      fontsAsked = true;
      const fonts = document.fonts
        ? Promise.all(Array.from(document.fonts, function (face) {
            return face.load().catch(function () { return null; });
          }))
        : Promise.resolve();
      fonts.then(function () {
        fontsIn = true;
        scheduleApply();
        scheduleStage();
      });
    }

    function notifySettled() {
      if (!waiting.size)
        listeners.forEach(function (listener) { listener(); });
    }

    function sizeOf(result) {
      return result ? result.html.length : 0;
    }

    function remember(key, result) {
      if (results.has(key))
        cachedChars -= sizeOf(results.get(key)) + key.length;
      results.set(key, result);
      cachedChars += sizeOf(result) + key.length;
      for (const [oldKey, oldResult] of results) {
        if (cachedChars <= CACHE_CHARS || oldKey === key)
          break;
        results.delete(oldKey);
        cachedChars -= sizeOf(oldResult) + oldKey.length;
      }
    }

    // A waiting formula already shows its source in the fallback's font: falling back then
    // only changes its colour, and lays nothing out again (a long source costs that much).
    function showSource(el) {
      if (!el.classList.contains('latex-pending'))
        el.textContent = el.getAttribute('data-source');
      el.classList.replace('latex-pending', 'latex-error') || el.classList.add('latex-error');
    }

    // A typeset formula reads as its TeX to assistive technology (its HTML is drawing only).
    function typeset(el) {
      el.classList.remove('latex-pending');
      el.setAttribute('role', 'img');
      el.setAttribute('aria-label', el.formulaTex);
    }

    // A display formula's result stands in a body of its own, as one built in place does.
    function show(el, html) {
      if (html === null) {
        showSource(el);
      } else {
        typeset(el);
        el.innerHTML = el.classList.contains('latex-display') ? '<span class="latex-body">' + html + '</span>' : html;
      }
    }

    function pend(el) {
      el.textContent = el.getAttribute('data-source');
      el.classList.add('latex-pending');
    }

    // Elements still to be shown: those in the page, or about to be put there.
    function live(entry) {
      return entry.elements.filter(function (el) { return el.isConnected || !el.wasConnected; });
    }

    // A result is in: a formula shown as its source changes its colour at once (nothing to
    // lay out); a typeset one waits for its frame.
    function settle(key, result) {
      remember(key, result);
      const entry = waiting.get(key);
      if (!entry) {
        notifySettled();
        return;
      }
      if (result === null) {
        waiting.delete(key);
        entry.elements.forEach(showSource);
        notifySettled();
        return;
      }
      entry.result = result;
      entry.ready = true;
      ready.push(key);
      scheduleApply();
      scheduleStage();
    }

    function scheduleApply() {
      if (applyScheduled || !ready.length)
        return;
      applyScheduled = true;
      nextFrame(applyFrame);
    }

    // The most formula elements one step laid out, and the largest single result: what the
    // pieces cost the page, whatever the machine's load.
    let largestStep = 0;
    let largestResult = 0;
    // The layout of the largest formula put in (the one whose first layout is the longest):
    // its elements, the time of its steps in all and the longest, and when each ran (ms since
    // the epoch), so that a benchmark can tell its tasks from the rest.
    let largestLayout = { elements: 0, ms: 0, longestMs: 0, steps: [] };
    function noteLayout(entry, start) {
      const end = performance.now();
      if (!entry.layout)
        entry.layout = { elements: entry.result.elements, ms: 0, longestMs: 0, steps: [] };
      const layout = entry.layout;
      layout.ms += end - start;
      layout.longestMs = Math.max(layout.longestMs, end - start);
      layout.steps.push([performance.timeOrigin + start, performance.timeOrigin + end]);
      if (layout === largestLayout || layout.elements >= largestLayout.elements)
        largestLayout = layout;
    }

    function elementsIn(node) {
      return node.getElementsByTagName('*').length + (node.nodeType === Node.ELEMENT_NODE ? 1 : 0);
    }

    // Lays out what a step changed now, so that its cost falls within the step's budget.
    function layOut(el) {
      void el.offsetHeight;
    }

    // A display formula built in place: its result parsed into a hidden body, then put in
    // piece by piece, a KaTeX piece a step; a piece of more than FRAME_ELEMENTS elements goes
    // in as its own element first and then its children the same way (a matrix of a hundred
    // cells is one KaTeX piece, but its columns and cells are not), in the order of the
    // result, so that what is built is the result itself. Answers the elements the step put in.
    // KaTeX's frame, down to its pieces (bases), is always taken apart: a piece a step.
    const FRAME_CLASSES = ['katex-display', 'katex', 'katex-html'];
    function planPieces(node, parent, pieces) {
      const element = node.nodeType === Node.ELEMENT_NODE;
      const elements = element ? 1 + node.getElementsByTagName('*').length : 0;
      const frame = element && FRAME_CLASSES.some(function (name) { return node.classList.contains(name); });
      if (elements <= FRAME_ELEMENTS && !frame) {
        pieces.push({ parent: parent, node: node, elements: elements });
        return;
      }
      const children = Array.from(node.childNodes);
      children.forEach(function (child) { node.removeChild(child); });
      pieces.push({ parent: parent, node: node, elements: 1 });
      children.forEach(function (child) { planPieces(child, node, pieces); });
    }

    function stageStep(entry, el) {
      if (!entry.stage) {
        const template = document.createElement('template');
        template.innerHTML = entry.result.html;
        const body = document.createElement('span');
        body.className = 'latex-body latex-staged';
        const pieces = [];
        Array.from(template.content.childNodes).forEach(function (node) { planPieces(node, body, pieces); });
        entry.stage = { body: body, pieces: pieces, next: 0, inPage: false };
        return 0;
      }
      const stage = entry.stage;
      if (!stage.inPage) {
        stage.inPage = true;
        el.appendChild(stage.body);
        return 1;
      }
      // One piece a step, and with it the empty or bare pieces that follow it.
      let elements = 0;
      do {
        const piece = stage.pieces[stage.next++];
        piece.parent.appendChild(piece.node);
        elements += piece.elements;
      } while (stage.next < stage.pieces.length && stage.pieces[stage.next].elements <= 1
               && elements < FRAME_ELEMENTS);
      return elements;
    }

    function staged(entry) {
      return entry.stage && entry.stage.inPage && entry.stage.next >= entry.stage.pieces.length;
    }

    // Shows a built formula: its source goes, its hidden body shows.
    function reveal(entry, el) {
      typeset(el);
      const body = entry.stage.body;
      while (el.firstChild && el.firstChild !== body)
        el.removeChild(el.firstChild);
      while (body.nextSibling)
        el.removeChild(body.nextSibling);
      body.classList.remove('latex-staged');
      entry.stage = null;
    }

    // Whether the formula's first element is still to be built in place before it shows.
    function toStage(entry, el) {
      if (entry.stage && entry.stage.inPage && entry.stage.body.parentNode !== el)
        entry.stage = null; // its element was shown anew: built again in the new one
      return el.isConnected && el.classList.contains('latex-display') && !staged(entry)
          && (!!entry.stage || entry.result.elements > STAGE_ELEMENTS);
    }

    // Display formulas are built in place in tasks of their own, between frames, a frame's
    // share of time each: their layout is most of what they cost, and a frame then only shows
    // what stands built.
    let stageScheduled = false;
    function scheduleStage() {
      if (stageScheduled)
        return;
      stageScheduled = true;
      ownTask(stageTask);
    }

    function stageTask() {
      stageScheduled = false;
      if (!fontsIn || hidden())
        return; // the fonts' arrival, or the frames once shown, ask again
      const end = performance.now() + FRAME_MS;
      let steps = 0;
      for (const key of ready) {
        const entry = waiting.get(key);
        if (!entry || !entry.ready)
          continue;
        const el = live(entry)[0];
        while (el && toStage(entry, el) && (!steps || performance.now() < end)) {
          ++steps;
          const start = performance.now();
          largestStep = Math.max(largestStep, stageStep(entry, el));
          layOut(el);
          noteLayout(entry, start);
        }
        if (el && toStage(entry, el))
          break; // the next task goes on with it
      }
      if (steps) {
        scheduleStage();
        scheduleApply();
      }
    }

    function applyFrame(time) {
      applyScheduled = false;
      if (!fontsIn)
        return; // the fonts' arrival asks again
      const all = hidden(); // nothing is laid out or drawn: all goes in at once
      const left = frameLeft(time);
      if (!all && left <= 0) {
        scheduleApply(); // the frame's share went to other pieces
        return;
      }
      const end = performance.now() + left;
      let steps = 0;
      // Formulas shown this frame: drawing them is the frame's, after this script.
      let drawn = 0;
      while (ready.length && (all || !steps || performance.now() < end)) {
        const key = ready[0];
        const entry = waiting.get(key);
        if (!entry || !entry.ready) {
          ready.shift();
          continue;
        }
        const elements = live(entry);
        entry.elements = elements;
        if (!elements.length) {
          ready.shift();
          waiting.delete(key);
          continue;
        }
        const el = elements[0];
        if (!all && toStage(entry, el)) {
          scheduleStage();
          break; // shown in order: a frame once it stands built
        }
        if (!all && drawn && drawn + entry.result.elements > FRAME_ELEMENTS)
          break;
        ++steps;
        drawn += entry.result.elements;
        ready.shift();
        waiting.delete(key);
        const revealed = staged(entry);
        const start = performance.now();
        elements.forEach(function (other, i) {
          if (i === 0 && revealed)
            reveal(entry, other);
          else
            show(other, entry.result.html);
        });
        if (!all) {
          layOut(el);
          // A formula built in place was laid out already; one shown whole is laid out now.
          largestStep = Math.max(largestStep, entry.result.elements * (elements.length - (revealed ? 1 : 0)));
          noteLayout(entry, start);
        }
        largestResult = Math.max(largestResult, entry.result.elements);
      }
      if (ready.length) {
        const head = waiting.get(ready[0]);
        const first = head && head.ready ? live(head)[0] : null;
        if (first && !all && toStage(head, first))
          scheduleStage(); // which asks for the frame that shows it
        else
          scheduleApply();
      }
      notifySettled();
    }

    function startWorker() {
      workerReady = false;
      try {
        worker = new Worker(WORKER_URL);
      } catch (e) {
        giveUp();
        return;
      }
      const started = worker;
      worker.onmessage = function (event) {
        if (worker !== started)
          return;
        const answer = event.data;
        if (answer.ready) {
          workerReady = true;
        } else if (current && answer.id === current.id) {
          clearTimeout(limitTimer);
          const key = current.key;
          current = null;
          settle(key, answer.html === null ? null : { html: answer.html, elements: answer.elements });
        }
        pump();
      };
      worker.onerror = function (event) {
        event.preventDefault();
        if (worker !== started)
          return;
        if (!workerReady) {
          giveUp(); // the worker cannot start: every formula is shown as its source
          return;
        }
        // A failure while typesetting: that formula is shown as its source.
        replaceWorker();
      };
    }

    function giveUp() {
      broken = true;
      if (worker)
        worker.terminate();
      worker = null;
      current = null;
      queue = [];
      for (const [key, entry] of Array.from(waiting.entries())) {
        if (!entry.ready)
          settle(key, null);
      }
    }

    // Ends the worker with the formula it has (shown as its source) and starts another.
    function replaceWorker() {
      clearTimeout(limitTimer);
      worker.terminate();
      worker = null;
      const key = current ? current.key : null;
      current = null;
      startWorker();
      if (key !== null)
        settle(key, null);
      pump();
    }

    function pump() {
      if (broken || current || !queue.length)
        return;
      if (!worker) {
        startWorker();
        return; // the worker says when it is ready
      }
      if (!workerReady)
        return;
      while (queue.length) {
        const key = queue.shift();
        const entry = waiting.get(key);
        if (!entry || entry.ready)
          continue;
        // Blocks replaced before their formula's turn (a streamed block shown anew) need
        // nothing; those in the page, or about to be put there, do.
        entry.elements = live(entry);
        if (!entry.elements.length) {
          waiting.delete(key);
          continue;
        }
        current = { id: nextId++, key: key };
        worker.postMessage({ id: current.id, tex: entry.tex, display: entry.display,
                             maxExpand: OPTIONS.maxExpand, maxSize: OPTIONS.maxSize });
        limitTimer = setTimeout(replaceWorker, LIMIT_MS);
        return;
      }
      notifySettled();
    }

    // Once the script that asked (a page update) has put the blocks in the page: a microtask,
    // which no timer throttling of a hidden page holds back.
    function schedulePump() {
      if (pumpScheduled)
        return;
      pumpScheduled = true;
      queueMicrotask(function () {
        pumpScheduled = false;
        for (const entry of waiting.values())
          entry.elements.forEach(function (el) { if (el.isConnected) el.wasConnected = true; });
        pump();
      });
    }

    return {
      // Gets the fonts and the worker (which reads KaTeX first) ready before the first formula.
      warmUp: function () {
        loadFonts();
        if (!worker && !broken)
          startWorker();
      },
      typeset: function (el) {
        if (el.formulaKey !== undefined)
          return; // asked for already
        loadFonts();
        const tex = el.textContent;
        const display = el.classList.contains('latex-display');
        // Inline formulas too are set in display style, placed in the running line.
        const source = display ? tex : '\\displaystyle ' + tex;
        const key = (display ? 'D' : 'I') + tex;
        el.formulaKey = key;
        el.formulaTex = tex;
        const pending = waiting.get(key);
        if (pending) {
          pend(el);
          pending.elements.push(el);
          schedulePump();
          return;
        }
        if (results.has(key)) {
          const result = results.get(key);
          // The most recently used go last, and so are forgotten last.
          results.delete(key);
          results.set(key, result);
          // A block shown anew (a streamed piece) shows its remembered formulas at once,
          // while the task's share lasts; the rest wait for frames.
          if (result === null || (fontsIn && spend(result.elements))) {
            show(el, result === null ? null : result.html);
            return;
          }
          pend(el);
          waiting.set(key, { tex: source, display: display, elements: [el], result: result, ready: true });
          ready.push(key);
          schedulePump();
          scheduleApply();
          return;
        }
        if (broken) {
          showSource(el);
          return;
        }
        pend(el);
        waiting.set(key, { tex: source, display: display, elements: [el], result: null, ready: false });
        queue.push(key);
        schedulePump();
      },
      // How many formulas wait to be shown.
      waitingCount: function () { return waiting.size; },
      pieces: function () {
        return { largestStep: largestStep, largestResult: largestResult, largestLayout: largestLayout };
      },
      // Calls `listener` whenever the last waiting formula has been shown.
      onSettled: function (listener) { listeners.push(listener); }
    };
  })();

  function renderFormulas(root) {
    root.querySelectorAll('span.latex').forEach(formulas.typeset);
  }

  // Code is highlighted while a task's share of HIGHLIGHT_MS lasts (a streamed block keeps its
  // colours from piece to piece), the rest in later frames, HIGHLIGHT_MS of it per frame. A
  // block longer than HIGHLIGHT_CHARS, which highlight.js would take more than a frame's
  // share for, stays plain.
  const HIGHLIGHT_MS = 8;
  const HIGHLIGHT_CHARS = 60000;
  const code = { queue: [], scheduled: false, spent: 0, resetScheduled: false };

  function highlightOne(el) {
    if (!el.isConnected && el.wasConnected)
      return; // replaced before its turn
    if (el.textContent.length <= HIGHLIGHT_CHARS) {
      try {
        hljs.highlightBlock(el);
      } catch (e) {
        // An unknown grammar leaves the code plain.
      }
    }
    el.classList.add('hljs');
  }

  function highlightFrame(time) {
    code.scheduled = false;
    const all = hidden();
    const left = Math.min(HIGHLIGHT_MS, frameLeft(time));
    const end = performance.now() + left;
    // None when the frame's share went to other pieces; else at least one.
    let steps = 0;
    while (code.queue.length && (all || (left > 0 && !steps) || performance.now() < end)) {
      ++steps;
      highlightOne(code.queue.shift());
    }
    if (code.queue.length) {
      code.scheduled = true;
      nextFrame(highlightFrame);
    }
  }

  function highlightCode(root) {
    root.querySelectorAll('.code-wrapper pre code').forEach(function (el) {
      const match = /(?:^|\s)language-(\S+)/.exec(el.className);
      const language = match ? match[1] : '';
      if (!language || !hljs.getLanguage(language)) {
        el.className = 'language-plaintext';
      }
      if (!code.resetScheduled) {
        code.resetScheduled = true;
        setTimeout(function () { code.resetScheduled = false; code.spent = 0; }, 0);
      }
      if (code.spent < HIGHLIGHT_MS && !code.queue.length) {
        const start = performance.now();
        highlightOne(el);
        code.spent += performance.now() - start;
        return;
      }
      el.classList.add('hljs');
      code.queue.push(el);
      queueMicrotask(function () { if (el.isConnected) el.wasConnected = true; });
      if (!code.scheduled) {
        code.scheduled = true;
        nextFrame(highlightFrame);
      }
    });
  }

  function markTaskLists(root) {
    root.querySelectorAll('li > input[type="checkbox"]:first-child').forEach(function (box) {
      box.parentElement.classList.add('task-list-item');
      if (box.parentElement.parentElement)
        box.parentElement.parentElement.classList.add('contains-task-list');
    });
  }

  // The first (or last) element of `node` if nothing but white space stands before (after) it.
  function edgeElement(node, top) {
    for (let child = top ? node.firstChild : node.lastChild; child;
         child = top ? child.nextSibling : child.previousSibling) {
      if (child.nodeType === Node.ELEMENT_NODE)
        return child;
      if (child.nodeType !== Node.TEXT_NODE || child.textContent.trim())
        return null;
    }
    return null;
  }

  // An element's computed style by property name. The typed object model answers computed
  // values, which need the style only; getComputedStyle answers margins and paddings as used
  // values, which lay the page out first (all of a fresh text, inside the update).
  function computedOf(el) {
    if (el.computedStyleMap) {
      const map = el.computedStyleMap();
      return function (name) {
        const value = map.get(name);
        return value ? value.toString() : '';
      };
    }
    const style = getComputedStyle(el);
    return function (name) { return style.getPropertyValue(name); };
  }

  // The margin that the block's content passes through its top (or bottom) edge: the
  // largest margin along the chain of first (last) children that collapse with it. Only
  // computed styles are read, never the layout.
  function edgeMargin(block, top) {
    const side = top ? 'top' : 'bottom';
    let margin = 0;
    const chain = [];
    for (let node = block, child = edgeElement(node, top); child; node = child, child = edgeElement(node, top)) {
      const style = computedOf(child);
      const display = style('display');
      if (style('float') !== 'none' || style('position') === 'absolute' || style('position') === 'fixed'
          || !/^(block|list-item|table|flex|grid|flow-root)$/.test(display))
        break;
      margin = Math.max(margin, parseFloat(style('margin-' + side)) || 0);
      chain.push(child);
      // Further down only through a plain block with nothing on that edge.
      if ((display !== 'block' && display !== 'list-item') || style('overflow-x') !== 'visible'
          || style('overflow-y') !== 'visible'
          || parseFloat(style('border-' + side + '-width')) || parseFloat(style('padding-' + side)))
        break;
    }
    return { margin: margin + 'px', chain: chain };
  }

  // Moves the margins of the blocks' content at their edges onto the blocks and marks them
  // settled. All is read before anything is written, so the styles are worked out once
  // however many blocks there are.
  function settle(blocks) {
    const edges = blocks.map(function (block) { return [edgeMargin(block, true), edgeMargin(block, false)]; });
    blocks.forEach(function (block, i) {
      const [top, bottom] = edges[i];
      for (const el of top.chain)
        el.style.marginTop = '0';
      for (const el of bottom.chain)
        el.style.marginBottom = '0';
      block.style.marginTop = top.margin;
      block.style.marginBottom = bottom.margin;
      block.bottomMargin = bottom.margin;
      block.settled = true;
      block.classList.add('md-settled');
      far.watch(block);
    });
  }

  // Blocks stand in groups of this many. A closed group (a full one with a later group after
  // it) is laid out, styled and painted as one box that is skipped while far from view, so
  // the page walks a few groups and the last group's blocks on every streamed piece, not
  // every block of the text.
  const GROUP = 32;

  function makeGroup() {
    const group = document.createElement('div');
    group.className = 'md-group';
    return group;
  }

  // A group that can no longer change: its blocks (all settled) lose their own containment
  // to the group's, and the margins at the group's edges move onto the group.
  function seal(group) {
    const first = group.firstElementChild;
    const last = group.lastElementChild;
    group.sealed = true;
    group.style.marginTop = first.style.marginTop;
    first.style.marginTop = '0';
    group.style.marginBottom = last.bottomMargin;
    last.style.marginBottom = '0';
    for (let block = first; block; block = block.nextElementSibling) {
      block.classList.remove('md-settled');
      far.release(block);
    }
    group.classList.add('md-settled');
    far.watch(group);
  }

  function unseal(group) {
    group.sealed = false;
    group.classList.remove('md-settled');
    far.release(group);
    const first = group.firstElementChild;
    const last = group.lastElementChild;
    if (first)
      first.style.marginTop = group.style.marginTop;
    if (last)
      last.style.marginBottom = last.bottomMargin;
    group.style.marginTop = '';
    group.style.marginBottom = '';
    for (let block = first; block; block = block.nextElementSibling) {
      block.classList.add('md-settled');
      far.watch(block);
    }
  }

  // Every block but the last is final: settled on its own within the last group; groups
  // before the last are sealed.
  function settleTail(container) {
    const group = container.lastElementChild;
    if (!group)
      return;
    if (group.sealed)
      unseal(group); // the groups after it were taken away
    const last = group.lastElementChild;
    // A settled block left last (the text after it was taken away) ends the text again.
    if (last.settled) {
      last.classList.remove('md-settled');
      far.release(last);
      last.style.marginBottom = '0';
    }
    const fresh = [];
    for (let block = last.previousElementSibling; block; block = block.previousElementSibling) {
      if (block.settled) {
        block.classList.add('md-settled');
        far.watch(block);
        block.style.marginBottom = block.bottomMargin;
        break;
      }
      fresh.push(block);
    }
    const closing = [];
    for (let before = group.previousElementSibling; before && !before.sealed; before = before.previousElementSibling) {
      closing.push(before);
      for (let block = before.firstElementChild; block; block = block.nextElementSibling) {
        if (!block.settled)
          fresh.push(block);
        else
          block.style.marginBottom = block.bottomMargin;
      }
    }
    settle(fresh);
    closing.forEach(seal);
  }

  return {
    frameLeft: frameLeft,
    // Runs `callback` at the next frame, or in a task of its own in a hidden page.
    nextFrame: nextFrame,
    // Boxes of the page's own that may be skipped while far from view (see above).
    skipWhileFar: far.watch,
    stopSkipping: far.release,
    // A box of the page's own not laid out yet, skipped from the start as `height` pixels tall.
    skipUntilNear: far.hold,
    // The number of formulas still waiting to be typeset (0: every formula given to the page
    // shows typeset or as its source), and a hook called each time that number reaches 0.
    formulasWaiting: formulas.waitingCount,
    // The most formula elements one step laid out in the page, the largest single result, and
    // the layout of the largest formula put in (elements, ms in all, longest step, its steps).
    formulaPieces: formulas.pieces,
    onFormulasSettled: formulas.onSettled,
    // Once the page's scripts are in: what its first formulas need is made ready meanwhile.
    warmUp: formulas.warmUp,
    decorate: function (block) {
      renderFormulas(block);
      highlightCode(block);
      markTaskLists(block);
    },
    // The blocks shown in `container`, in order.
    blocks: function (container) {
      if (!container.mdBlocks)
        container.mdBlocks = [];
      return container.mdBlocks;
    },
    // Keeps the first `keep` blocks of `container` and puts `elements` (block elements)
    // after them. Only the last group and what is added are touched; a closed block is laid
    // out and painted apart from the growing one (and skipped while far from view), so a
    // streamed piece costs the page the same however much text stands before it. A closed
    // block's content no longer collapses its margins with its neighbours' then, so they
    // move onto the block (and at a group's edges onto the group) first, where they
    // collapse as before.
    replaceTail: function (container, keep, elements) {
      const blocks = this.blocks(container);
      while (blocks.length > keep) {
        const block = blocks.pop();
        far.release(block);
        const group = block.parentNode;
        if (group.sealed)
          unseal(group);
        group.removeChild(block);
        if (!group.firstElementChild) {
          far.release(group);
          container.removeChild(group);
        }
      }
      for (const block of elements) {
        let group = container.lastElementChild;
        if (!group || group.childElementCount >= GROUP) {
          group = makeGroup();
          container.appendChild(group);
        } else if (group.sealed) {
          unseal(group);
        }
        group.appendChild(block);
        blocks.push(block);
      }
      // Margins are read from the computed styles, which a container outside the document
      // does not have: a container made apart (a conversation row) is settled once it is in
      // the page (settleLong), or when it grows.
      if (container.isConnected)
        settleTail(container);
    },
    // A text of more than one group, just put in the page, is settled at once, so that its
    // closed groups are skipped from its first frame on (a long reply shown whole would
    // otherwise be laid out whole first); a shorter one is left as it is.
    settleLong: function (container) {
      if (this.blocks(container).length > GROUP)
        settleTail(container);
    }
  };
})();
