// The rows worker: takes one reply text of a list command, in pieces, reads it into list rows and
// posts them back in pieces, so that the page's thread only ever hands over or takes in a little
// at a time.
import { workerAnswers, type WorkerRequest } from "./libraryRows";

interface WorkerScope {
  onmessage: ((event: MessageEvent<WorkerRequest>) => void) | null;
  postMessage: (message: unknown) => void;
}

const scope = self as unknown as WorkerScope;
let pieces: string[] = [];
scope.onmessage = (event) => {
  const request = event.data;
  if (request.kind === "text") {
    pieces.push(request.text);
    return;
  }
  const text = pieces.join("");
  pieces = [];
  for (const answer of workerAnswers(text, request.what)) scope.postMessage(answer);
};
