// The one markdown view of every page. Raw HTML in the source is shown as text, never parsed;
// links open only http, https and mailto addresses, in the user's own programs through the
// shell's opener; images load only from http(s), data and asset addresses, and a remote one only
// where the text is the user's own (`images="all"`): in a model's answer it shows as its link.
import type { AnchorHTMLAttributes, ImgHTMLAttributes, MouseEvent } from "react";
import ReactMarkdown from "react-markdown";
import type { Components, UrlTransform } from "react-markdown";
import remarkGfm from "remark-gfm";
import { linkNotOpened } from "./openLink";
import { plugins } from "../lib/plugins";
import { isLocalImageSrc, safeImageSrc, safeLinkHref } from "../lib/safeUrl";

const urlTransform: UrlTransform = (value, key) => {
  if (key === "href") return safeLinkHref(value) ?? "";
  if (key === "src") return safeImageSrc(value) ?? "";
  return "";
};

function openExternal(event: MouseEvent<HTMLAnchorElement>, href: string) {
  event.preventDefault();
  plugins.openerOpenUrl({ url: href }).catch((error: unknown) => linkNotOpened(href, error));
}

function Link({ href, children, node: _node, ...rest }: AnchorHTMLAttributes<HTMLAnchorElement> & { node?: unknown }) {
  if (!href) return <span className="md-link-refused">{children}</span>;
  return (
    <a {...rest} href={href} rel="noreferrer noopener" onClick={(e) => openExternal(e, href)}>
      {children}
    </a>
  );
}

function Image({ src, alt, node: _node, ...rest }: ImgHTMLAttributes<HTMLImageElement> & { node?: unknown }) {
  if (typeof src !== "string" || src === "") {
    return alt ? <span className="md-image-refused">{alt}</span> : null;
  }
  return <img {...rest} src={src} alt={alt ?? ""} loading="lazy" referrerPolicy="no-referrer" />;
}

// A remote image of a model's answer: its address as a link, which nothing fetches until the
// user opens it in their browser.
function ImageAsLink({ src, alt, node: _node }: ImgHTMLAttributes<HTMLImageElement> & { node?: unknown }) {
  if (typeof src !== "string" || src === "") {
    return alt ? <span className="md-image-refused">{alt}</span> : null;
  }
  if (isLocalImageSrc(src)) return <Image src={src} alt={alt} />;
  const href = safeLinkHref(src);
  const text = alt ? `${alt} (${src})` : src;
  return (
    <span className="md-image-link" data-testid="md-image-link">
      {href ? <Link href={href}>{text}</Link> : text}
    </span>
  );
}

const allImages: Components = { a: Link, img: Image };
const localImages: Components = { a: Link, img: ImageAsLink };

export interface MarkdownProps {
  children: string;
  className?: string;
  // "local" (the default, for what a model wrote): data and asset images only, a remote one as
  // its link; "all": the user's own text, remote images drawn as written.
  images?: "local" | "all";
}

export function Markdown({ children, className, images = "local" }: MarkdownProps) {
  return (
    <div className={className ? `markdown ${className}` : "markdown"}>
      <ReactMarkdown
        remarkPlugins={[remarkGfm]}
        urlTransform={urlTransform}
        components={images === "all" ? allImages : localImages}
      >
        {children}
      </ReactMarkdown>
    </div>
  );
}
