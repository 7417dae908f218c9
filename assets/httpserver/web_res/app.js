// LAN file sharing page: browse, upload (files and whole folders), download, create, edit
// and delete files of the shared folder. Every name from the server is put into the page as
// text, never as HTML.
(function () {
  'use strict';

  var TEXT_EXTENSIONS = ['txt', 'md', 'markdown', 'json', 'js', 'mjs', 'ts', 'css', 'html', 'htm', 'xml',
    'csv', 'tsv', 'log', 'ini', 'conf', 'cfg', 'yaml', 'yml', 'toml', 'sh', 'py', 'c', 'h', 'cpp', 'hpp',
    'java', 'kt', 'go', 'rs', 'rb', 'php', 'sql', 'srt', 'vtt', 'env', 'gitignore'];

  var state = {
    dir: '',
    entries: [],
    sortKey: 'name',
    sortAsc: true,
    upload: null
  };

  var el = function (id) { return document.getElementById(id); };

  function make(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function icon(name) {
    var span = make('span', 'icon icon-' + name);
    span.setAttribute('aria-hidden', 'true');
    return span;
  }

  function joinPath(dir, name) {
    return dir ? dir + '/' + name : name;
  }

  function query(params) {
    return Object.keys(params).map(function (key) {
      return encodeURIComponent(key) + '=' + encodeURIComponent(params[key]);
    }).join('&');
  }

  function formatSize(bytes) {
    if (bytes < 1024) return bytes + ' B';
    var units = ['KB', 'MB', 'GB', 'TB'];
    var value = bytes / 1024;
    var unit = 0;
    while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit++; }
    return value.toFixed(1) + ' ' + units[unit];
  }

  function formatDate(text) {
    var date = new Date(text);
    if (isNaN(date.getTime())) return text;
    return date.toLocaleString(undefined, { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
  }

  function isText(name) {
    var dot = name.lastIndexOf('.');
    if (dot < 0) return false;
    return TEXT_EXTENSIONS.indexOf(name.slice(dot + 1).toLowerCase()) >= 0;
  }

  function toast(message, kind) {
    var node = make('div', 'toast' + (kind ? ' ' + kind : ''), message);
    node.setAttribute('role', kind === 'error' ? 'alert' : 'status');
    el('toasts').appendChild(node);
    setTimeout(function () { node.remove(); }, kind === 'error' ? 6000 : 3500);
  }

  // A request's reply as text; a status outside 2xx becomes an Error with the server's text.
  function request(method, url, body) {
    var init = { method: method, headers: {} };
    if (body !== undefined) {
      init.body = body;
      init.headers['Content-Type'] = 'text/plain; charset=utf-8';
    }
    return fetch(url, init).then(function (response) {
      return response.text().then(function (text) {
        if (!response.ok) throw new Error(text || (response.status + ' ' + response.statusText));
        return text;
      });
    });
  }

  function requestJson(method, url, body) {
    return request(method, url, body).then(function (text) { return JSON.parse(text); });
  }

  // ---- Navigation -------------------------------------------------------------------------

  function dirFromHash() {
    var hash = location.hash.replace(/^#\/?/, '');
    try { return decodeURIComponent(hash).replace(/^\/+|\/+$/g, ''); } catch (e) { return ''; }
  }

  function navigate(dir) {
    var hash = '#/' + dir.split('/').map(encodeURIComponent).join('/');
    if (location.hash === hash || (!dir && (location.hash === '' || location.hash === '#/'))) load();
    else location.hash = hash;
  }

  function renderBreadcrumb() {
    var nav = el('breadcrumb');
    nav.textContent = '';
    var parts = state.dir ? state.dir.split('/') : [];
    var home = make('button', 'crumb' + (parts.length ? '' : ' current'));
    home.type = 'button';
    home.appendChild(icon('home'));
    home.appendChild(make('span', '', 'Home'));
    home.addEventListener('click', function () { navigate(''); });
    nav.appendChild(home);
    parts.forEach(function (part, index) {
      nav.appendChild(make('span', 'crumb-sep', '/'));
      var crumb = make('button', 'crumb' + (index === parts.length - 1 ? ' current' : ''), part);
      crumb.type = 'button';
      crumb.title = part;
      var target = parts.slice(0, index + 1).join('/');
      crumb.addEventListener('click', function () { navigate(target); });
      nav.appendChild(crumb);
    });
    el('drop-target').textContent = state.dir ? state.dir.split('/').pop() : 'Home';
  }

  // ---- Listing ----------------------------------------------------------------------------

  function sortedEntries() {
    var key = state.sortKey;
    var sign = state.sortAsc ? 1 : -1;
    return state.entries.slice().sort(function (a, b) {
      if (a.type !== b.type) return a.type === 'folder' ? -1 : 1; // folders always first
      var result;
      if (key === 'size') result = (a.size || 0) - (b.size || 0);
      else if (key === 'modified') result = new Date(a.modified) - new Date(b.modified);
      else result = a.name.localeCompare(b.name, undefined, { numeric: true, sensitivity: 'base' });
      if (result === 0) result = a.name.localeCompare(b.name);
      return result * sign;
    });
  }

  function actionButton(iconName, label, className) {
    var button = make('button', 'row-action' + (className ? ' ' + className : ''));
    button.type = 'button';
    button.title = label;
    button.setAttribute('aria-label', label);
    button.appendChild(icon(iconName));
    return button;
  }

  function renderRows() {
    var body = el('file-rows');
    body.textContent = '';
    document.querySelectorAll('.sort').forEach(function (button) {
      if (button.dataset.key === state.sortKey) button.setAttribute('aria-sort', state.sortAsc ? 'ascending' : 'descending');
      else button.removeAttribute('aria-sort');
    });
    var entries = sortedEntries();
    el('empty-state').hidden = entries.length !== 0;
    el('file-table').hidden = entries.length === 0;
    entries.forEach(function (entry) {
      var path = joinPath(state.dir, entry.name);
      var folder = entry.type === 'folder';
      var row = make('tr', folder ? 'row-folder' : 'row-file');
      row.dataset.name = entry.name;

      var nameCell = make('td');
      var wrap = make('div', 'cell-name');
      wrap.appendChild(icon(folder ? 'folder' : 'file'));
      var stack = make('div', 'name-stack');
      var link = make('a', 'name-link', entry.name);
      link.title = entry.name;
      if (folder) {
        link.href = '#/' + path.split('/').map(encodeURIComponent).join('/');
      } else {
        link.href = '/download?' + query({ file: path });
        link.setAttribute('download', entry.name);
      }
      stack.appendChild(link);
      stack.appendChild(make('span', 'name-meta', folder ? formatDate(entry.modified)
        : entry.sizeFormatted + ' \u00b7 ' + formatDate(entry.modified)));
      wrap.appendChild(stack);
      nameCell.appendChild(wrap);
      row.appendChild(nameCell);

      row.appendChild(make('td', 'cell-size', folder ? '\u2014' : entry.sizeFormatted));
      row.appendChild(make('td', 'cell-modified', formatDate(entry.modified)));

      var actions = make('td', 'cell-actions');
      if (!folder && isText(entry.name)) {
        var edit = actionButton('edit', 'Edit ' + entry.name, 'edit');
        edit.addEventListener('click', function () { openEditor(path); });
        actions.appendChild(edit);
      }
      var download = make('a', 'row-action download');
      download.href = '/download?' + query({ file: path });
      download.setAttribute('download', folder ? entry.name + '.zip' : entry.name);
      download.title = folder ? 'Download ' + entry.name + ' as ZIP' : 'Download ' + entry.name;
      download.setAttribute('aria-label', download.title);
      download.appendChild(icon('download'));
      actions.appendChild(download);
      var remove = actionButton('delete', 'Delete ' + entry.name, 'delete');
      remove.addEventListener('click', function () { confirmDelete(entry, path); });
      actions.appendChild(remove);
      row.appendChild(actions);
      body.appendChild(row);
    });
  }

  var loadToken = 0;
  function load() {
    state.dir = dirFromHash();
    renderBreadcrumb();
    var token = ++loadToken;
    var timer = setTimeout(function () { el('loading').hidden = false; }, 200);
    return requestJson('GET', '/files?' + query({ dir: state.dir })).then(function (reply) {
      if (token !== loadToken) return;
      state.entries = Array.isArray(reply.files) ? reply.files : [];
      renderRows();
    }).catch(function (error) {
      if (token !== loadToken) return;
      state.entries = [];
      renderRows();
      toast('Could not load the folder: ' + error.message, 'error');
    }).then(function () {
      clearTimeout(timer);
      el('loading').hidden = true;
    });
  }

  // ---- Dialogs ----------------------------------------------------------------------------

  function ask(title, label, okText, initial) {
    return new Promise(function (resolve) {
      var dialog = el('prompt-dialog');
      var input = el('prompt-input');
      el('prompt-title').textContent = title;
      el('prompt-label').textContent = label;
      el('prompt-ok').textContent = okText;
      el('prompt-error').hidden = true;
      input.value = initial || '';
      var done = function (value) {
        el('prompt-form').onsubmit = null;
        el('prompt-cancel').onclick = null;
        dialog.onclose = null;
        if (dialog.open) dialog.close();
        resolve(value);
      };
      el('prompt-form').onsubmit = function (event) {
        event.preventDefault();
        var value = input.value.trim();
        if (!value || value === '.' || value === '..' || /[\\/\u0000]/.test(value)) {
          el('prompt-error').textContent = 'Enter a name without "/" or "\\".';
          el('prompt-error').hidden = false;
          return;
        }
        done(value);
      };
      el('prompt-cancel').onclick = function () { done(null); };
      dialog.onclose = function () { done(null); };
      dialog.showModal();
      input.focus();
      input.select();
    });
  }

  function confirmAction(title, text, okText) {
    return new Promise(function (resolve) {
      var dialog = el('confirm-dialog');
      el('confirm-title').textContent = title;
      el('confirm-text').textContent = text;
      el('confirm-ok').textContent = okText;
      var done = function (value) {
        el('confirm-ok').onclick = null;
        el('confirm-cancel').onclick = null;
        dialog.onclose = null;
        if (dialog.open) dialog.close();
        resolve(value);
      };
      el('confirm-ok').onclick = function (event) { event.preventDefault(); done(true); };
      el('confirm-cancel').onclick = function () { done(false); };
      dialog.onclose = function () { done(false); };
      dialog.showModal();
      el('confirm-cancel').focus();
    });
  }

  function confirmDelete(entry, path) {
    var folder = entry.type === 'folder';
    confirmAction('Delete \u201c' + entry.name + '\u201d?',
      folder ? 'The folder and everything in it will be deleted. This cannot be undone.'
        : 'The file will be deleted. This cannot be undone.', 'Delete').then(function (yes) {
      if (!yes) return;
      requestJson('POST', '/delete?' + query({ file: path })).then(function () {
        toast('Deleted \u201c' + entry.name + '\u201d', 'success');
        load();
      }).catch(function (error) { toast('Delete failed: ' + error.message, 'error'); });
    });
  }

  function createEntry(kind) {
    var folder = kind === 'folder';
    ask(folder ? 'New folder' : 'New file', folder ? 'Folder name' : 'File name', 'Create',
      folder ? '' : 'untitled.txt').then(function (name) {
      if (!name) return;
      var path = joinPath(state.dir, name);
      var url = folder ? '/create_folder?' + query({ folder: path }) : '/create_file?' + query({ file: path });
      requestJson('POST', url).then(function () {
        toast((folder ? 'Created folder \u201c' : 'Created \u201c') + name + '\u201d', 'success');
        return load();
      }).then(function () {
        if (!folder && isText(name)) openEditor(path);
      }).catch(function (error) { toast(error.message, 'error'); });
    });
  }

  // ---- Text editor ------------------------------------------------------------------------

  var editor = { path: null, saved: '' };

  function setEditorState(text) { el('editor-state').textContent = text; }

  function openEditor(path) {
    var dialog = el('editor-dialog');
    var area = el('editor-text');
    editor.path = path;
    el('editor-title').textContent = path.split('/').pop();
    area.value = '';
    area.disabled = true;
    el('editor-save').disabled = true;
    setEditorState('Loading\u2026');
    dialog.showModal();
    request('GET', '/download?' + query({ file: path })).then(function (text) {
      if (editor.path !== path) return;
      editor.saved = text;
      area.value = text;
      area.disabled = false;
      el('editor-save').disabled = false;
      setEditorState('');
      area.focus();
    }).catch(function (error) {
      setEditorState('');
      toast('Could not open the file: ' + error.message, 'error');
      dialog.close();
    });
  }

  function saveEditor() {
    var path = editor.path;
    var text = el('editor-text').value;
    el('editor-save').disabled = true;
    setEditorState('Saving\u2026');
    requestJson('POST', '/save?' + query({ file: path }), text).then(function (reply) {
      if (!reply.success) throw new Error(reply.error || 'Save failed');
      editor.saved = text;
      setEditorState('Saved');
      toast('Saved \u201c' + path.split('/').pop() + '\u201d', 'success');
      load();
    }).catch(function (error) {
      setEditorState('');
      toast('Save failed: ' + error.message, 'error');
    }).then(function () { el('editor-save').disabled = false; });
  }

  function closeEditor() {
    var dialog = el('editor-dialog');
    if (el('editor-text').value !== editor.saved && !el('editor-text').disabled) {
      confirmAction('Discard changes?', 'Your changes to this file have not been saved.', 'Discard').then(function (yes) {
        if (yes) { editor.path = null; dialog.close(); }
      });
      return;
    }
    editor.path = null;
    dialog.close();
  }

  // ---- Upload -----------------------------------------------------------------------------

  // items: [{file: File, path: 'folder/sub/name' or 'name'}]
  function upload(items) {
    if (!items.length) return;
    if (state.upload) { toast('An upload is already running', 'error'); return; }
    var form = new FormData();
    var total = 0;
    items.forEach(function (item) {
      form.append('files', item.file, item.path);
      total += item.file.size;
    });
    var xhr = new XMLHttpRequest();
    state.upload = xhr;
    var panel = el('transfer');
    panel.classList.remove('done');
    panel.hidden = false;
    var label = items.length === 1 ? items[0].path : items.length + ' files';
    el('transfer-title').textContent = 'Uploading ' + label;
    el('btn-cancel-upload').hidden = false;
    showProgress(0, total);
    xhr.upload.onprogress = function (event) {
      showProgress(event.loaded, event.lengthComputable ? event.total : total);
    };
    var finish = function () {
      state.upload = null;
      el('btn-cancel-upload').hidden = true;
      setTimeout(function () { if (!state.upload) panel.hidden = true; }, 2500);
      load();
    };
    xhr.onload = function () {
      var reply = null;
      try { reply = JSON.parse(xhr.responseText); } catch (e) { reply = null; }
      if (xhr.status === 200 && reply && reply.success) {
        showProgress(1, 1);
        panel.classList.add('done');
        el('transfer-title').textContent = 'Uploaded ' + label;
        toast(reply.message, 'success');
      } else {
        el('transfer-title').textContent = 'Upload failed';
        toast('Upload failed: ' + (xhr.responseText || xhr.status), 'error');
      }
      finish();
    };
    xhr.onerror = function () {
      el('transfer-title').textContent = 'Upload failed';
      toast('Upload failed: the connection was lost', 'error');
      finish();
    };
    xhr.onabort = function () {
      el('transfer-title').textContent = 'Upload cancelled';
      finish();
    };
    xhr.open('POST', '/upload?' + query({ dir: state.dir }));
    xhr.send(form);
  }

  function showProgress(loaded, total) {
    var percent = total > 0 ? Math.min(100, Math.round(loaded / total * 100)) : 100;
    el('transfer-fill').style.width = percent + '%';
    el('transfer-bar').setAttribute('aria-valuenow', String(percent));
    el('transfer-figures').textContent = total > 1 ? formatSize(loaded) + ' of ' + formatSize(total) + ' \u00b7 ' + percent + '%'
      : percent + '%';
  }

  function filesFromInput(input) {
    var items = [];
    for (var i = 0; i < input.files.length; i++) {
      var file = input.files[i];
      items.push({ file: file, path: file.webkitRelativePath || file.name });
    }
    return items;
  }

  // Walks dropped folders (all batches of each reader) into a flat list of files with paths.
  function readEntry(entry, prefix, out) {
    return new Promise(function (resolve) {
      if (entry.isFile) {
        entry.file(function (file) { out.push({ file: file, path: prefix + file.name }); resolve(); },
          function () { resolve(); });
        return;
      }
      if (!entry.isDirectory) { resolve(); return; }
      var reader = entry.createReader();
      var children = [];
      var next = function () {
        reader.readEntries(function (batch) {
          if (!batch.length) {
            Promise.all(children.map(function (child) {
              return readEntry(child, prefix + entry.name + '/', out);
            })).then(resolve);
            return;
          }
          children = children.concat(Array.prototype.slice.call(batch));
          next();
        }, function () { resolve(); });
      };
      next();
    });
  }

  function filesFromDrop(dataTransfer) {
    var items = dataTransfer.items;
    var entries = [];
    if (items && items.length && items[0].webkitGetAsEntry) {
      for (var i = 0; i < items.length; i++) {
        var entry = items[i].kind === 'file' ? items[i].webkitGetAsEntry() : null;
        if (entry) entries.push(entry);
      }
    }
    if (!entries.length) {
      var plain = [];
      for (var j = 0; j < dataTransfer.files.length; j++) plain.push({ file: dataTransfer.files[j], path: dataTransfer.files[j].name });
      return Promise.resolve(plain);
    }
    var out = [];
    return Promise.all(entries.map(function (entry) { return readEntry(entry, '', out); })).then(function () { return out; });
  }

  function setupDrop() {
    var depth = 0;
    var overlay = el('drop-overlay');
    var hasFiles = function (event) {
      var types = event.dataTransfer && event.dataTransfer.types;
      return types && Array.prototype.indexOf.call(types, 'Files') >= 0;
    };
    document.addEventListener('dragenter', function (event) {
      if (!hasFiles(event)) return;
      event.preventDefault();
      depth++;
      overlay.hidden = false;
    });
    document.addEventListener('dragover', function (event) {
      if (!hasFiles(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
    });
    document.addEventListener('dragleave', function () {
      depth = Math.max(0, depth - 1);
      if (!depth) overlay.hidden = true;
    });
    document.addEventListener('drop', function (event) {
      if (!hasFiles(event)) return;
      event.preventDefault();
      depth = 0;
      overlay.hidden = true;
      filesFromDrop(event.dataTransfer).then(upload);
    });
  }

  // ---- Wiring -----------------------------------------------------------------------------

  function init() {
    el('btn-upload-files').addEventListener('click', function () { el('file-input').click(); });
    el('btn-upload-folder').addEventListener('click', function () { el('folder-input').click(); });
    el('file-input').addEventListener('change', function (event) {
      upload(filesFromInput(event.target));
      event.target.value = '';
    });
    el('folder-input').addEventListener('change', function (event) {
      upload(filesFromInput(event.target));
      event.target.value = '';
    });
    el('btn-new-file').addEventListener('click', function () { createEntry('file'); });
    el('btn-new-folder').addEventListener('click', function () { createEntry('folder'); });
    el('btn-refresh').addEventListener('click', function () { load(); });
    el('btn-cancel-upload').addEventListener('click', function () { if (state.upload) state.upload.abort(); });
    el('editor-save').addEventListener('click', saveEditor);
    el('editor-close').addEventListener('click', closeEditor);
    el('editor-dialog').addEventListener('cancel', function (event) { event.preventDefault(); closeEditor(); });
    el('editor-text').addEventListener('keydown', function (event) {
      if ((event.ctrlKey || event.metaKey) && event.key === 's') { event.preventDefault(); saveEditor(); }
    });
    document.querySelectorAll('.sort').forEach(function (button) {
      button.addEventListener('click', function () {
        var key = button.dataset.key;
        if (state.sortKey === key) state.sortAsc = !state.sortAsc;
        else { state.sortKey = key; state.sortAsc = key === 'name'; }
        renderRows();
      });
    });
    window.addEventListener('hashchange', load);
    setupDrop();
    load();
  }

  init();
})();
