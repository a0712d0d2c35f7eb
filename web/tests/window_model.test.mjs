// The page's window model decides as the desktop's TForm1 does: the
// suggested output, the mode and caption, the path check of Compress, and
// the exact texts of its boxes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WindowModel, suggestedOutput, summaryText, withClosingPeriod } from '../page/window_model.mjs';

test('the suggested output', () => {
  const rows = [
    ['in.txt', true, 'in.txt.zenk'],
    ['in.zenk', true, 'in.zenk.zenk'],
    ['in.txt.zenk', false, 'in.txt'],
    ['IN.ZENK', false, 'IN'],
    ['in.txt', false, ''],
    ['.zenk', false, ''],
    ['', true, ''],
  ];
  for (const [input, compress, output] of rows) assert.equal(suggestedOutput(input, compress), output, input);
});

test('the summary\'s text, its ratio rounded to even', () => {
  const rows = [
    [1, 5, '20'],
    [0, 3, '0'],
    [5, 8, '62'],      // 62.5
    [27, 8, '338'],    // 337.5
    [2000, 1000, '200'],
  ];
  for (const [plain, packed, ratio] of rows) {
    assert.equal(summaryText(plain, packed), `Compression ratio: ${ratio}%\r\nSource  file  size:   ${plain} bts \r\n` +
                                             `Destination file size:  ${packed} bts `);
  }
});

test('an error text gets a period after a letter or a digit only', () => {
  for (const [message, shown] of [['Stream read error', 'Stream read error.'], ['code 7', 'code 7.'],
                                  ['Select file!!!', 'Select file!!!'], ['done.', 'done.'], ['a ', 'a '], ['', '']])
    assert.equal(withClosingPeriod(message), shown);
});

test('the mode, the caption and the output follow the clicks and the input', () => {
  const model = new WindowModel();
  assert.deepEqual([model.compress, model.caption, model.input, model.output], [true, 'Compress', '', '']);
  model.inputChosen('a.txt');
  assert.equal(model.output, 'a.txt.zenk');
  model.unpackClick();
  assert.deepEqual([model.compress, model.caption, model.output], [false, 'Decompress', '']);
  model.packClick();
  assert.deepEqual([model.caption, model.output], ['Compress', 'a.txt.zenk']);
  model.output = 'mine.bin';  // a name of the user's own stays
  model.inputDropped('b.zenk');
  assert.deepEqual([model.compress, model.input, model.output], [false, 'b.zenk', 'mine.bin']);
});

test('Compress takes only the input the chooser gave, unchanged; Decompress checks nothing first', () => {
  const select = { message: { title: 'Zenk', icon: 'none', text: 'Select file!!!' } };
  const model = new WindowModel();
  assert.deepEqual(model.button1Click(), select);
  model.input = 'typed.txt';
  assert.deepEqual(model.button1Click(), select);
  model.inputChosen('a.txt');
  assert.deepEqual(model.button1Click(), { action: 'compress' });
  model.input = 'a.txt ';
  assert.deepEqual(model.button1Click(), select);
  model.unpackClick();
  assert.deepEqual(model.button1Click(), { action: 'decompress' });
  assert.deepEqual(model.jobCheck(), { title: 'Zenk', icon: 'stop',
                                       text: 'Cannot open file "a.txt ". No such file or directory.' });
  model.input = 'a.txt';
  model.output = '';
  assert.equal(model.jobCheck().text, 'Cannot create file "". No such file or directory.');
});
