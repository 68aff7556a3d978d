// A user's picture at a given size, or the person icon when there is none or it fails to load.
import { useState } from "react";
import { User } from "lucide-react";
import "./account.css";

export function Avatar({ url, size }: { url: string | null | undefined; size: number }) {
  const [failed, setFailed] = useState<string | null>(null);
  const usable = url && failed !== url;
  return (
    <span className="account-avatar" style={{ width: size, height: size }}>
      {usable ? <img src={url} alt="" onError={() => setFailed(url)} /> : <User size={size / 2} />}
    </span>
  );
}
