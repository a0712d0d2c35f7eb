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

async function run({ compress, file, handle }, signal) {
  const total = file.size;
  const input = counter((done) => postMessage({ type: 'progress', done, total }));
  const output = counter(null);
  const codec = compress ? new ZenkCompressionStream() : new ZenkDecompressionStream();
  const collected = handle ? null : collector();
  const sink = handle ? await handle.createWritable() : collected.stream;
  // An abort or a failure aborts the file's writable: the file stays as it was.
  await file.stream().pipeThrough(input.stream).pipeThrough(codec).pipeThrough(output.stream)
    .pipeTo(sink, { signal });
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
