// The diff page's first work: a script of its own at the top of the page (tooling/earlyScript.ts),
// and the first import of the page's entry as well, so it runs once either way. Asks for the
// working-tree diff and the file list while the page's other scripts and texts still load.
import { askFirst } from "../app/firstContent";
import { gitApi } from "../lib/api/git";

const query = new URLSearchParams(window.location.search);
const repo = query.get("repo") ?? "";
const file = query.get("file") ?? "";
if (repo && file && !query.get("commit")) {
  askFirst("diff", `${repo}\n${file}`, () => gitApi.getDiff(repo, file));
  askFirst("status", repo, () => gitApi.getStatus(repo));
}
