// The page's window as the desktop's TForm1 behaves, without the page: the
// mode, the input and output fields, the open chooser's last name, what the
// action button does, and the texts of the boxes. page.mjs draws it and
// runs the jobs; this module decides.

export const PACKED_SUFFIX = '.zenk';
export const CAPTION = 'ZENK Coder  ver 1.0';
// The desktop's application title: the program's name, "zenk", with its
// first letter capitalised.
export const APPLICATION_TITLE = 'Zenk';
export const SELECT_FILE = 'Select file!!!';
export const INFORMATION = 'Information';

export function isPackedName(name) {
  return name.toLowerCase().endsWith(PACKED_SUFFIX);
}

// The output the input suggests: the packed name when compressing; when
// decompressing, the name without the suffix, or nothing where the name has
// no suffix or is the suffix alone.
export function suggestedOutput(input, compress) {
  if (input === '') return '';
  if (compress) return input + PACKED_SUFFIX;
  if (!isPackedName(input)) return '';
  return input.slice(0, input.length - PACKED_SUFFIX.length);
}

// The C library's lrint: to the nearest integer, ties to even.
function roundHalfToEven(value) {
  const floor = Math.floor(value);
  const difference = value - floor;
  if (difference > 0.5) return floor + 1;
  if (difference < 0.5) return floor;
  return floor % 2 === 0 ? floor : floor + 1;
}

export function ratioPercent(plainSize, packedSize) {
  return roundHalfToEven((plainSize * 100) / packedSize);
}

// The summary box's three lines, joined as the desktop joins them.
export function summaryText(plainSize, packedSize) {
  return [
    `Compression ratio: ${ratioPercent(plainSize, packedSize)}%`,
    `Source  file  size:   ${plainSize} bts `,
    `Destination file size:  ${packedSize} bts `,
  ].join('\r\n');
}

// An error box's text: a message that ends in a letter or a digit gets a
// period.
export function withClosingPeriod(message) {
  return message !== '' && message[message.length - 1] > '.' ? `${message}.` : message;
}

export function openError(name) {
  return `Cannot open file "${name}". No such file or directory`;
}

export function createError(name) {
  return `Cannot create file "${name}". No such file or directory`;
}

export class WindowModel {
  constructor() {
    this.compress = true;          // Pack checked
    this.caption = 'Compress';     // Button1's caption
    this.input = '';               // OpenP
    this.output = '';              // SaveP
    this.chosenInput = '';         // OpenDlg's file name: the last one confirmed or dropped
    this.suggested = '';           // the output last suggested
  }

  // The output follows the input and the mode until the user puts a name of
  // their own there.
  suggestOutput() {
    const suggestion = suggestedOutput(this.input, this.compress);
    if (this.output === '' || this.output === this.suggested) this.output = suggestion;
    this.suggested = suggestion;
  }

  packClick() {
    this.compress = true;
    this.caption = 'Compress';
    this.suggestOutput();
  }

  unpackClick() {
    this.compress = false;
    this.caption = 'Decompress';
    this.suggestOutput();
  }

  // The open chooser confirmed `name`.
  inputChosen(name) {
    this.chosenInput = name;
    this.input = name;
    this.suggestOutput();
  }

  // A file dropped on the window: its input, in the mode its name asks for.
  inputDropped(name) {
    this.chosenInput = name;
    this.input = name;
    if (isPackedName(name)) this.unpackClick();
    else this.packClick();
  }

  // The action button: {action: 'compress'} or {action: 'decompress'}, or
  // the box to show instead. Compressing takes only the input the chooser
  // gave, unchanged; decompressing checks nothing here, and the job then
  // fails to open or create what it cannot.
  button1Click() {
    if (!this.compress) return { action: 'decompress' };
    if (this.input !== '' && this.input === this.chosenInput) return { action: 'compress' };
    return { message: { title: APPLICATION_TITLE, icon: 'none', text: SELECT_FILE } };
  }

  // What a job needs before it starts, or the error box it ends in at once:
  // the input must be the file the chooser gave, and the output must have a
  // name.
  jobCheck() {
    if (this.input === '' || this.input !== this.chosenInput) return errorBox(openError(this.input));
    if (this.output === '') return errorBox(createError(this.output));
    return null;
  }

  progressLabel() {
    return `${this.compress ? 'Compressing' : 'Decompressing'} ${this.input}`;
  }
}

export function errorBox(message) {
  return { title: APPLICATION_TITLE, icon: 'stop', text: withClosingPeriod(message) };
}

export function summaryBox(plainSize, packedSize) {
  return { title: INFORMATION, icon: 'information', text: summaryText(plainSize, packedSize) };
}
