// The page's jobs, off its thread: one file through the codec's stream into
// a file the page chose (File System Access, written in place only when
// complete) or into a Blob the page offers as a download.
//
// Messages in: {type: 'start', compress, file, handle?} and {type: 'cancel'}.
// Messages out: {type: 'progress', done, total}, then one of {type: 'done',
// plainSize, packedSize, blob?}, {type: 'cancelled'} or {type: 'failed',
// message}.
import { ZenkCompressionStream, ZenkDecompressionStream } from './zenk.mjs';

const PROGRESS_INTERVAL_MS = 100;

let running = null;  // the AbortController of the job that runs

// Counts the bytes that pass, and reports the input's to the page now and then.
function counter(report) {
  let count = 0;
  let reported = 0;
  const stream = new TransformStream({
    transform(chunk, controller) {
      count += chunk.byteLength;
      const now = Date.now();
      if (report && now - reported >= PROGRESS_INTERVAL_MS) {
        reported = now;
        report(count);
      }
      controller.enqueue(chunk);
    },
  });
  return { stream, count: () => count };
}

// A sink that keeps the chunks for a Blob.
function collector() {
  const chunks = [];
  return {
    chunks,
    stream: new WritableStream({ write(chunk) { chunks.push(chunk); } }),
  };
}

// The system's text for an error, without its trailing period and white
// space, as the desktop's file errors quote it.
function reason(error) {
  return String(error?.message ?? error).replace(/[.\s]+$/, '');
}

// The input's bytes; a failure to read them is the desktop's read error.
function reading(file) {
  const reader = file.stream().getReader();
  return new ReadableStream({
    async pull(controller) {
      let next;
      try {
        next = await reader.read();
      } catch (error) {
        // A chosen file is a snapshot: the browser refuses to read it once
        // it changed on disk or is gone, and says "network error" or the like.
        const why = ['TypeError', 'NotFoundError', 'NotReadableError'].includes(error?.name)
          ? 'The file was changed or removed after it was chosen' : reason(error);
        throw new Error(`Stream read error. ${why}`);
      }
      if (next.done) controller.close();
      else controller.enqueue(next.value);
    },
    cancel: (why) => reader.cancel(why),
  });
}

// The chosen file's writable; a failure to write is the desktop's write
// error. An abort (a cancel, a failure before the end) drops what was
// written, and the file stays as it was.
async function writingTo(handle) {
  let writable;
  try {
    writable = await handle.createWritable();
  } catch (error) {
    throw new Error(`Cannot create file "${handle.name}". ${reason(error)}`);
  }
  const writer = writable.getWriter();
  const failed = (error) => {
    throw new Error(`Stream write error. ${reason(error)}`);
  };
  return new WritableStream({
    write: (chunk) => writer.write(chunk).catch(failed),
    close: () => writer.close().catch(failed),
    abort: (why) => writer.abort(why),
  });
}

async function run({ compress, file, handle }, signal) {
  const total = file.size;
  const input = counter((done) => postMessage({ type: 'progress', done, total }));
  const output = counter(null);
  const codec = compress ? new ZenkCompressionStream() : new ZenkDecompressionStream();
  const collected = handle ? null : collector();
  const sink = handle ? await writingTo(handle) : collected.stream;
  await reading(file).pipeThrough(input.stream).pipeThrough(codec).pipeThrough(output.stream).pipeTo(sink, { signal });
  postMessage({ type: 'progress', done: total, total });
  const blob = collected ? new Blob(collected.chunks) : undefined;
  return { plainSize: compress ? input.count() : output.count(), packedSize: compress ? output.count() : input.count(), blob };
}

onmessage = async ({ data }) => {
  if (data.type === 'cancel') {
    running?.abort();
    return;
  }
  if (data.type !== 'start' || running) return;
  const controller = new AbortController();
  running = controller;
  try {
    const result = await run(data, controller.signal);
    postMessage({ type: 'done', ...result });
  } catch (error) {
    if (controller.signal.aborted) postMessage({ type: 'cancelled' });
    else postMessage({ type: 'failed', message: error instanceof Error ? error.message : String(error) });
  } finally {
    running = null;
  }
};

postMessage({ type: 'ready' });
