// The rows worker: takes one reply text of a list command, reads it into list rows and posts them
// back in pieces, so that the page's thread only ever takes in a few thousand rows at a time.
import { workerAnswers } from "./libraryRows";

interface WorkerScope {
  onmessage: ((event: MessageEvent<{ text: string; what: string }>) => void) | null;
  postMessage: (message: unknown) => void;
}

const scope = self as unknown as WorkerScope;
scope.onmessage = (event) => {
  for (const answer of workerAnswers(event.data.text, event.data.what)) scope.postMessage(answer);
};
