// The page's window: draws the WindowModel, hands the jobs to the worker,
// and saves their results through the File System Access API where the
// browser has it (streamed to disk), or offers them as downloads.
import { WindowModel, CAPTION, APPLICATION_TITLE, errorBox, summaryBox } from './window_model.mjs';

const PROGRESS_DELAY_MS = 500;  // quick jobs end without a progress box

const model = new WindowModel();
const $ = (id) => document.getElementById(id);
const controls = {
  Pack: $('Pack'), Unpack: $('Unpack'), OpenP: $('OpenP'), OpenB: $('OpenB'), OpenDlg: $('OpenDlg'),
  SaveP: $('SaveP'), SaveB: $('SaveB'), Button1: $('Button1'), GroupBox1: $('GroupBox1'),
};
const canSaveInPlace = typeof window.showSaveFilePicker === 'function';

let chosenFile = null;   // the File of the input the chooser gave or a drop brought
let saveHandle = null;   // the file the save chooser gave, while SaveP names it
let job = null;          // the job that runs: {compress, progressTimer}

const worker = new Worker(new URL('./worker.mjs', import.meta.url), { type: 'module' });
worker.onmessage = ({ data }) => onWorkerMessage(data);

function render() {
  controls.Pack.checked = model.compress;
  controls.Unpack.checked = !model.compress;
  controls.Button1.textContent = model.caption;
  if (controls.OpenP.value !== model.input) controls.OpenP.value = model.input;
  if (controls.SaveP.value !== model.output) controls.SaveP.value = model.output;
}

// A message box; resolves once it is closed.
function showMessage({ title, icon, text }) {
  const box = $('message');
  $('message-title').textContent = title;
  $('message-icon').className = `icon ${icon}`;
  // The desktop's box breaks lines at "\r\n" as at "\n".
  $('message-text').textContent = text.replaceAll('\r\n', '\n');
  box.showModal();
  $('message-ok').focus();
  return new Promise((resolve) => box.addEventListener('close', resolve, { once: true }));
}

function setJobControlsEnabled(enabled) {
  for (const control of [controls.Button1, controls.OpenB, controls.SaveB, controls.OpenP, controls.SaveP,
                         controls.Pack, controls.Unpack])
    control.disabled = !enabled;
}

function takeFile(file, dropped) {
  if (job || !file) return;
  chosenFile = file;
  if (dropped) model.inputDropped(file.name);
  else model.inputChosen(file.name);
  render();
}

// Where the result goes: the chosen file while SaveP still names it, else a
// file the save chooser gives now (null when the user dismisses it), or a
// download where there is no chooser.
async function outputTarget() {
  if (!canSaveInPlace) return { download: model.output };
  if (saveHandle && saveHandle.name === model.output) return { handle: saveHandle };
  const handle = await chooseOutput();
  return handle ? { handle } : null;
}

async function chooseOutput() {
  try {
    saveHandle = await window.showSaveFilePicker({ suggestedName: model.output || undefined });
  } catch (error) {
    if (error.name === 'AbortError') return null;
    throw error;
  }
  model.output = saveHandle.name;
  render();
  return saveHandle;
}

async function startJob() {
  const check = model.jobCheck();
  if (check) {
    await showMessage(check);
    return;
  }
  const target = await outputTarget();
  if (!target || job) return;
  job = { compress: model.compress, download: target.download, progressTimer: 0 };
  setJobControlsEnabled(false);
  document.body.style.cursor = 'wait';
  $('progress-label').textContent = model.progressLabel();
  $('progress-bar').removeAttribute('value');
  job.progressTimer = setTimeout(() => { if (job) $('progress').showModal(); }, PROGRESS_DELAY_MS);
  worker.postMessage({ type: 'start', compress: job.compress, file: chosenFile, handle: target.handle });
}

function cancelJob() {
  if (!job) return;
  worker.postMessage({ type: 'cancel' });
  $('progress').close();
}

function offerDownload(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  // The download has taken the Blob's URL by the time the click returns.
  setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
}

// The summary and the error boxes come only once the window is back to
// normal: controls enabled, no busy cursor, no progress box.
async function finishJob(data) {
  const finished = job;
  job = null;
  clearTimeout(finished.progressTimer);
  if ($('progress').open) $('progress').close();
  setJobControlsEnabled(true);
  document.body.style.cursor = '';
  if (data.type === 'failed') {
    await showMessage(errorBox(data.message));
    return;
  }
  if (data.type !== 'done') return;
  if (finished.download !== undefined) offerDownload(data.blob, finished.download);
  if (finished.compress) await showMessage(summaryBox(data.plainSize, data.packedSize));
}

function onWorkerMessage(data) {
  if (data.type === 'ready') {
    document.documentElement.dataset.ready = 'true';
    return;
  }
  if (!job) return;
  if (data.type === 'progress') {
    if (data.total > 0) $('progress-bar').value = Math.floor((Math.min(data.done, data.total) * 1000) / data.total);
    return;
  }
  finishJob(data);
}

function connectHandlers() {
  controls.Pack.addEventListener('click', () => { model.packClick(); render(); });
  controls.Unpack.addEventListener('click', () => { model.unpackClick(); render(); });
  controls.OpenP.addEventListener('input', () => { model.input = controls.OpenP.value; });
  controls.SaveP.addEventListener('input', () => { model.output = controls.SaveP.value; });
  controls.OpenB.addEventListener('click', () => controls.OpenDlg.click());
  controls.OpenDlg.addEventListener('change', () => {
    takeFile(controls.OpenDlg.files[0], false);
    controls.OpenDlg.value = '';
  });
  controls.SaveB.addEventListener('click', async () => {
    if (canSaveInPlace) {
      await chooseOutput().catch((error) => showMessage(errorBox(error.message)));
    } else {
      controls.SaveP.focus();
      controls.SaveP.select();
    }
  });
  controls.Button1.addEventListener('click', () => {
    const answer = model.button1Click();
    if (answer.message) showMessage(answer.message);
    else startJob().catch((error) => showMessage(errorBox(error.message)));
  });
  $('message-ok').addEventListener('click', () => $('message').close());
  $('progress-cancel').addEventListener('click', cancelJob);
  $('progress').addEventListener('cancel', (event) => { event.preventDefault(); cancelJob(); });

  // A file dropped anywhere on the window is its input.
  const client = document.querySelector('#Form1');
  client.addEventListener('dragover', (event) => {
    if (job || !event.dataTransfer.types.includes('Files')) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  client.addEventListener('drop', (event) => {
    event.preventDefault();
    const files = event.dataTransfer.files;
    if (files.length === 1) takeFile(files[0], true);
  });
  // A file dropped elsewhere on the page is not opened by the browser.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => event.preventDefault());
}

document.title = CAPTION;
$('caption').textContent = CAPTION;
$('progress-title').textContent = APPLICATION_TITLE;
connectHandlers();
render();
